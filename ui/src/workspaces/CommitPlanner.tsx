import { Alert, App, Flex, List, Tag } from 'antd';
import { useState } from 'react';
import { llm, workspaces, type CommitPlan, type Workspace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { Section } from '../frame/Page';
import { ProfileSelect } from '../chat/ProfileSelect';

const REQUEST_ID = 'ai-commit';

/** A model groups the changes into commits; the user looks the plan over and commits it. */
export function CommitPlanner({ workspace, onChanged }: { workspace: Workspace; onChanged: () => Promise<unknown> }) {
  const { message } = App.useApp();
  const [profileId, setProfileId] = useState<string | null>(null);
  const [plan, setPlan] = useState<CommitPlan>();

  async function commit() {
    if (!plan) return;
    const outcome = await workspaces.commit(
      workspace.id,
      plan.commits.map(({ files, message: text }) => ({ files, message: text })),
    );
    setPlan(undefined);
    await onChanged();
    if (outcome.error) throw new Error(outcome.error);
    void message.success(`已按计划提交 ${outcome.committed.length} 个提交`);
  }

  return (
    <Section title="让模型规划提交">
      <Flex vertical gap={12}>
        <Flex gap={8} align="center">
          <ProfileSelect label="规划用的模型服务" value={profileId} onChange={setProfileId} />
          <ActionButton action={async () => setPlan(await llm.planCommits(workspace.id, profileId))}>
            规划提交
          </ActionButton>
          <ActionButton action={() => llm.cancel(REQUEST_ID)}>停止</ActionButton>
        </Flex>
        {plan && (
          <>
            {plan.warnings.map((warning) => (
              <Alert key={warning} type="warning" showIcon title={warning} />
            ))}
            <List
              size="small"
              header={`${plan.model} 把 ${plan.total_files} 个文件分成 ${plan.commits.length} 个提交（分支 ${plan.branch || '无'}）`}
              dataSource={plan.commits}
              renderItem={(commit, index) => (
                <List.Item>
                  <Flex vertical gap={4}>
                    <strong>
                      {index + 1}. {commit.message}
                    </strong>
                    <span>
                      {commit.files.map((file) => (
                        <Tag key={file} className="mono">
                          {file}
                        </Tag>
                      ))}
                    </span>
                    {commit.reason && <span className="note">{commit.reason}</span>}
                  </Flex>
                </List.Item>
              )}
            />
            <Flex justify="end" gap={8}>
              <ActionButton action={async () => setPlan(undefined)}>放弃计划</ActionButton>
              <ActionButton type="primary" action={commit}>
                按计划提交
              </ActionButton>
            </Flex>
          </>
        )}
      </Flex>
    </Section>
  );
}
