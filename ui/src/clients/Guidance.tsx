import { Alert, Button, Collapse, Flex, Input, Tag } from 'antd';
import { useState } from 'react';
import { guidance, type GuidanceClient, type GuidanceTarget } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';
import { navigate, useRoute } from '../frame/route';
import { CLIENT_NAMES } from './Connections';

const STATES: Record<GuidanceTarget['state'], { label: string; color?: string }> = {
  missing: { label: '未写入' },
  no_block: { label: '未写入' },
  up_to_date: { label: '已是最新', color: 'success' },
  outdated: { label: '需要更新', color: 'warning' },
  unreadable: { label: '文件无法读取', color: 'error' },
};

type Target = GuidanceTarget & { client: GuidanceClient };

async function loadTargets(): Promise<Target[]> {
  const load = async (client: GuidanceClient) =>
    (await guidance.targets(client)).map((target) => ({ ...target, client }));
  return (await Promise.all([load('claude_code'), load('codex'), load('cursor')])).flat();
}

export function Guidance() {
  const targets = useQuery(loadTargets);
  const [draft, setDraft] = useState<{ target: Target; body: string }>();

  return (
    <Section title="告诉 AI 何时该用 Tavik，以及有哪些凭据可用">
      <Loaded query={targets}>
        {(rows) =>
          rows.map((target) => (
            <Row
              key={target.guidancePath}
              title={
                <>
                  {CLIENT_NAMES[target.client]} · {target.label}
                  <Tag color={STATES[target.state].color}>{STATES[target.state].label}</Tag>
                </>
              }
              note={target.guidancePath}
            >
              <ActionButton
                disabled={target.state === 'unreadable'}
                action={async () => setDraft({ target, body: await guidance.suggestion(target.client) })}
              >
                预览并写入
              </ActionButton>
            </Row>
          ))
        }
      </Loaded>
      {draft && (
        <FormDialog
          title="写入使用指引"
          okText="写入"
          width={760}
          initial={{ body: draft.body }}
          submit={({ body }: { body: string }) =>
            guidance.apply(draft.target.client, draft.target.guidancePath, body).then(targets.reload)
          }
          onClose={() => setDraft(undefined)}
        >
          <FormItem
            name="body"
            label={draft.target.guidancePath}
            extra="只替换文件里属于 Tavik 的那一段。"
            rules={[{ required: true, message: '不能为空' }]}
          >
            <Input.TextArea className="mono" rows={14} />
          </FormItem>
          {draft.target.currentContent && (
            <Collapse
              size="small"
              items={[{ label: '现在的内容', children: <pre>{draft.target.currentContent}</pre> }]}
            />
          )}
        </FormDialog>
      )}
    </Section>
  );
}

/** Says so when the vault has changed since a connected client's guidance was written. */
export function GuidanceNotice() {
  const { page, tab } = useRoute();
  const notice = useQuery(guidance.updateNotice, [page, tab]);
  if (!notice.data?.shouldPrompt || tab === 'guidance') return null;
  const { signature, outdated } = notice.data;
  return (
    <Alert
      banner
      type="info"
      title={`凭据有变化，${outdated.length} 份 AI 使用指引需要更新。`}
      action={
        <Flex gap={8}>
          <Button size="small" onClick={() => navigate('/clients/guidance')}>
            去更新
          </Button>
          <ActionButton size="small" type="text" action={() => guidance.dismissNotice(signature).then(notice.reload)}>
            忽略
          </ActionButton>
        </Flex>
      }
    />
  );
}
