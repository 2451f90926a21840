import { Alert, App, Checkbox, Flex, Table, Tag, type TableColumnsType } from 'antd';
import { useState } from 'react';
import { llm, type ClassifyPreview, type ClassifySuggestion } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { EmptyState, Section } from '../frame/Page';
import { ProfileSelect } from './ProfileSelect';

const REQUEST_ID = 'ai-classify';

/** What a suggestion would change; nothing when it keeps the folder and gives no tags. */
const changes = (it: ClassifySuggestion) =>
  (it.suggested_folder !== '' && it.suggested_folder !== it.current_folder_name) || it.suggested_tags.length > 0;

export function Classify() {
  const { message } = App.useApp();
  const [profileId, setProfileId] = useState<string | null>(null);
  const [preview, setPreview] = useState<ClassifyPreview>();
  const [ticked, setTicked] = useState<Set<string>>(new Set());

  async function ask() {
    setPreview(undefined);
    const found = await llm.classify(profileId);
    setPreview(found);
    setTicked(new Set(found.suggestions.filter(changes).map((it) => it.cred_id)));
  }

  async function apply() {
    if (!preview) return;
    const chosen = preview.suggestions.filter((it) => ticked.has(it.cred_id));
    const result = await llm.applyClassification(
      chosen.map((it) => ({
        cred_id: it.cred_id,
        folder_name: it.suggested_folder || null,
        // Tags the model gives join those the credential has.
        tags: it.suggested_tags.length > 0 ? [...new Set([...it.current_tags, ...it.suggested_tags])] : null,
      })),
    );
    void message.success(
      `已移动 ${result.moved} 条、打标签 ${result.tagged} 条${result.created_folders ? `，新建 ${result.created_folders} 个文件夹` : ''}`,
    );
    setPreview(undefined);
  }

  const toggle = (id: string, on: boolean) =>
    setTicked((before) => new Set(on ? [...before, id] : [...before].filter((it) => it !== id)));
  const columns: TableColumnsType<ClassifySuggestion> = [
    {
      width: 40,
      render: (_, it) => (
        <Checkbox
          aria-label={`采用 ${it.name}`}
          checked={ticked.has(it.cred_id)}
          onChange={(event) => toggle(it.cred_id, event.target.checked)}
        />
      ),
    },
    { title: '名称', dataIndex: 'name' },
    { title: '域名', render: (_, { domain }) => domain ?? '—' },
    { title: '现在的文件夹', render: (_, { current_folder_name }) => current_folder_name ?? '—' },
    {
      title: '建议的文件夹',
      render: (_, it) => (
        <>
          {it.suggested_folder || '—'} {it.folder_is_new && <Tag color="gold">新建</Tag>}
        </>
      ),
    },
    { title: '建议的标签', render: (_, it) => it.suggested_tags.map((tag) => <Tag key={tag}>{tag}</Tag>) },
    { title: '理由', render: (_, { reason }) => <span className="note">{reason ?? ''}</span> },
  ];

  return (
    <Section title="让模型给网站密码归文件夹、打标签">
      <Flex vertical gap={12}>
        <div className="note">只发送名称、域名、备注和已有标签，不发送密码本身。结果先给你看，勾选的才会应用。</div>
        <Flex gap={8} align="center">
          <ProfileSelect label="用哪个模型服务" value={profileId} onChange={setProfileId} />
          <ActionButton type="primary" action={ask}>
            生成建议
          </ActionButton>
          <ActionButton action={() => llm.cancel(REQUEST_ID)}>停止</ActionButton>
        </Flex>
        {preview &&
          (preview.total === 0 ? (
            <EmptyState text="金库里没有网站密码" />
          ) : (
            <>
              <Alert
                type="info"
                showIcon
                title={`模型 ${preview.model || '（未知）'} 给出了 ${preview.total} 条建议`}
              />
              <Table
                rowKey="cred_id"
                size="small"
                columns={columns}
                dataSource={preview.suggestions}
                pagination={{ pageSize: 50, hideOnSinglePage: true }}
              />
              <Flex justify="end">
                <ActionButton type="primary" disabled={ticked.size === 0} action={apply}>
                  应用所选 {ticked.size} 条
                </ActionButton>
              </Flex>
            </>
          ))}
      </Flex>
    </Section>
  );
}
