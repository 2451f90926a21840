import { Alert, Button, Flex, Input, List, Modal } from 'antd';
import { useState } from 'react';
import { browserProxy, errorMessage, type ParsedProxyRules } from '../api';
import { actionLabel } from './labels';

/** Reads a proxy switcher's rules or backup for the person to look over; nothing is saved until they save. */
export function RulesImport({ onTake, onClose }: { onTake: (parsed: ParsedProxyRules) => void; onClose: () => void }) {
  const [text, setText] = useState('');
  const [parsed, setParsed] = useState<ParsedProxyRules>();
  const [error, setError] = useState<string>();

  async function read() {
    setError(undefined);
    setParsed(undefined);
    await browserProxy.parseRules(text).then(setParsed, (failure: unknown) => setError(errorMessage(failure)));
  }

  return (
    <Modal
      open
      centered
      width={640}
      title="从文本导入规则"
      onCancel={onClose}
      footer={
        <Flex gap={8} justify="end">
          <Button onClick={onClose}>取消</Button>
          <Button onClick={read} disabled={!text.trim()}>
            读取
          </Button>
          <Button
            type="primary"
            disabled={!parsed || parsed.rules.length === 0}
            onClick={() => parsed && onTake(parsed)}
          >
            加到规则后面
          </Button>
        </Flex>
      }
    >
      <Flex vertical gap={12}>
        <Input.TextArea
          aria-label="规则文本"
          rows={8}
          value={text}
          placeholder={'[SwitchyOmega Conditions]\n@with result\n*.example.com +proxy\n* +direct'}
          onChange={(event) => setText(event.target.value)}
        />
        {error && <Alert type="error" showIcon title={error} />}
        {parsed && (
          <>
            <Alert
              type="success"
              showIcon
              title={`读到 ${parsed.rules.length} 条规则${parsed.default_action ? `，默认${actionLabel(parsed.default_action)}` : ''}`}
            />
            {parsed.proxy_profiles.length > 0 && (
              <Alert
                type="warning"
                showIcon
                title={`这些情景模式的规则会${actionLabel('proxy')}：${parsed.proxy_profiles.map((name) => `「${name}」`).join('、')}`}
                description="这里只有直连和走代理两种去向：不是直连的情景模式都按走代理处理，原本用来拦截的也一样，请看过再加。"
              />
            )}
            {parsed.warnings.map((warning) => (
              <Alert key={warning} type="warning" showIcon title={warning} />
            ))}
            {parsed.skipped.length > 0 && (
              <List
                size="small"
                header={`跳过了 ${parsed.skipped.length} 行`}
                dataSource={parsed.skipped}
                renderItem={(line) => (
                  <List.Item>
                    第 {line.line} 行「{line.text}」：{line.reason}
                  </List.Item>
                )}
              />
            )}
          </>
        )}
      </Flex>
    </Modal>
  );
}
