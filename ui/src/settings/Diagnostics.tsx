import { Flex, Typography } from 'antd';
import { useState } from 'react';
import { system } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { Row, Section } from '../frame/Page';

export function Diagnostics() {
  const [text, setText] = useState<string>();
  const collect = async () => setText(JSON.stringify(await system.diagnostics(), null, 2));
  return (
    <Section>
      <Flex vertical gap={12}>
        <Row title="诊断信息" note="报告问题时附上它。里面有本机路径和各种计数，没有任何密钥。">
          {text && <Typography.Text copyable={{ text }} />}
          <ActionButton action={collect}>{text ? '重新收集' : '收集'}</ActionButton>
        </Row>
        {text && <pre>{text}</pre>}
      </Flex>
    </Section>
  );
}
