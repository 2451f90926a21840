import { PlusOutlined } from '@ant-design/icons';
import { Button, Flex, Input, Modal, Tag, Typography } from 'antd';
import { useState } from 'react';
import { copySecretText, endpoint, tokens, type Token, type TokenScope } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatLastUse } from '../frame/format';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { CapabilitySelect, CredentialSelect, ListInput } from '../frame/inputs';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';
import { useReveal } from '../lock/RevealPrompt';
import { CopyButton, SecretText } from '../lock/SecretText';

function describeScope(token: Token) {
  const list = (label: string, names: string[] | null) => `${label}：${names ? names.join('、') || '无' : '不限'}`;
  return [
    list('凭据', token.visible_credential_names),
    list('能力', token.allowed_capabilities),
    list('地址', token.ip_allowlist),
    formatLastUse(token.last_used_at),
  ].join(' · ');
}

function TokenRow({ token, onChanged }: { token: Token; onChanged: () => void }) {
  const verb = token.revoked ? '删除' : '吊销';
  return (
    <Row
      title={
        <>
          {token.name}
          {token.revoked && <Tag>已吊销</Tag>}
        </>
      }
      note={describeScope(token)}
    >
      <ActionButton
        size="small"
        danger={!token.revoked}
        confirm={{
          title: `${verb}令牌 ${token.name}？`,
          content: !token.revoked && '使用它的客户端会立即失去访问权。',
          okText: verb,
        }}
        action={() => (token.revoked ? tokens.remove : tokens.revoke)(token.id).then(onChanged)}
      >
        {verb}
      </ActionButton>
    </Row>
  );
}

export function ScopedTokens() {
  const list = useQuery(tokens.list);
  const withReveal = useReveal();
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<string>();

  async function create(scope: TokenScope) {
    setCreated((await withReveal(() => tokens.create(scope))).token);
    await list.reload();
  }

  return (
    <Section
      title="访问令牌"
      extra={
        <Button size="small" icon={<PlusOutlined />} onClick={() => setCreating(true)}>
          新建令牌
        </Button>
      }
    >
      <Loaded query={list}>
        {(rows) =>
          rows.length === 0 ? (
            <EmptyState text="还没有令牌。接入客户端时会自动签发；想限定凭据或能力，就新建一个。" />
          ) : (
            rows.map((token) => <TokenRow key={token.id} token={token} onChanged={list.reload} />)
          )
        }
      </Loaded>
      {creating && (
        <FormDialog title="新建令牌" okText="创建" submit={create} onClose={() => setCreating(false)}>
          <FormItem name="name" label="名称" rules={[{ required: true, whitespace: true }]}>
            <Input autoFocus />
          </FormItem>
          <FormItem name="visible_credential_names" label="只能使用这些凭据">
            <CredentialSelect mode="multiple" placeholder="留空即所有凭据" />
          </FormItem>
          <FormItem name="allowed_capabilities" label="只能调用这些能力">
            <CapabilitySelect mode="multiple" placeholder="留空即所有能力" />
          </FormItem>
          <FormItem name="ip_allowlist" label="只接受这些地址">
            <ListInput placeholder="如 127.0.0.1；留空即不限" />
          </FormItem>
        </FormDialog>
      )}
      {created && (
        <Modal
          open
          centered
          title="令牌已创建"
          closable={false}
          footer={
            <Button type="primary" onClick={() => setCreated(undefined)}>
              我已保存
            </Button>
          }
        >
          <Typography.Paragraph type="secondary">
            它只显示这一次。把它填进客户端配置的环境变量 TAVIK_TOKEN。
          </Typography.Paragraph>
          <Flex align="center" gap={8}>
            <pre className="fill">{created}</pre>
            <CopyButton copy={() => copySecretText(created)} />
          </Flex>
        </Modal>
      )}
    </Section>
  );
}

export function InstallToken() {
  const withReveal = useReveal();
  const [resets, setResets] = useState(0);
  return (
    <Section>
      <Row title="全权令牌" note="不受任何范围限制，供本机的钩子和没有单独令牌的客户端使用。">
        <SecretText key={resets} reveal={endpoint.revealToken} />
        <ActionButton
          size="small"
          danger
          confirm={{ title: '重置全权令牌？', content: '手动填写了旧令牌的客户端需要更新配置。', okText: '重置' }}
          action={() => withReveal(endpoint.resetToken).then(() => setResets(resets + 1))}
          success="已重置"
        >
          重置
        </ActionButton>
      </Row>
    </Section>
  );
}
