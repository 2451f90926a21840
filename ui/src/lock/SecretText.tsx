import { CopyOutlined, EyeInvisibleOutlined, EyeOutlined } from '@ant-design/icons';
import { Flex } from 'antd';
import { copySecretText } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useReveal, useRevealed } from './RevealPrompt';

interface SecretTextProps {
  reveal: () => Promise<string>;
  /** Copies without the page seeing the secret; otherwise what `reveal` gives is copied. */
  copy?: () => Promise<unknown>;
}

/** A masked secret with buttons to show and to copy it. */
export function SecretText({ reveal, copy = () => reveal().then(copySecretText) }: SecretTextProps) {
  const withReveal = useReveal();
  const [text, setText] = useRevealed<string>();
  const hidden = text === undefined;
  return (
    <Flex align="center" gap={2} className="secret-text">
      <code>{text ?? '••••••••••••'}</code>
      <ActionButton
        type="text"
        label={hidden ? '显示' : '隐藏'}
        icon={hidden ? <EyeOutlined /> : <EyeInvisibleOutlined />}
        action={async () => setText(hidden ? await withReveal(reveal) : undefined)}
      />
      <CopyButton copy={() => withReveal(copy)} />
    </Flex>
  );
}

export function CopyButton({ copy, label = '复制' }: { copy: () => Promise<unknown>; label?: string }) {
  return <ActionButton type="text" label={label} icon={<CopyOutlined />} action={copy} success="已复制" />;
}
