import { Alert, Flex, Input, Modal, Typography } from 'antd';
import { useState } from 'react';
import { capabilities, errorMessage, type CapabilityInput } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { parseObject } from '../vault/value';

function blankParameters(schema: string) {
  const names = Object.keys(parseObject(schema)?.properties ?? {});
  return JSON.stringify(Object.fromEntries(names.map((name) => [name, ''])), null, 2);
}

/** Runs a template, saved or not, and shows what an AI would get. */
export function TrialDialog({ template, onClose }: { template: CapabilityInput; onClose: () => void }) {
  const [parameters, setParameters] = useState(() => blankParameters(template.input_schema));
  const [outcome, setOutcome] = useState<{ text?: string; error?: string }>({});

  async function run() {
    const input = parseObject(parameters);
    if (!input) return setOutcome({ error: '参数需要是一个 JSON 对象' });
    setOutcome({});
    setOutcome(await capabilities.test(template, input).catch((error: unknown) => ({ error: errorMessage(error) })));
  }

  return (
    <Modal
      open
      centered
      className="dialog"
      width={640}
      title={`试运行 ${template.name}`}
      footer={
        <ActionButton type="primary" action={run}>
          发送请求
        </ActionButton>
      }
      onCancel={onClose}
    >
      <Flex vertical gap={12}>
        <Typography.Text type="secondary">会用真实凭据发出请求，不经审批，也不记入审计。</Typography.Text>
        <Input.TextArea
          className="mono"
          aria-label="参数"
          spellCheck={false}
          autoSize={{ minRows: 3, maxRows: 10 }}
          value={parameters}
          onChange={(event) => setParameters(event.target.value)}
        />
        {outcome.error && <Alert type="error" showIcon title={outcome.error} />}
        {outcome.text && <pre>{outcome.text}</pre>}
      </Flex>
    </Modal>
  );
}
