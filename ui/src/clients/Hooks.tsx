import { Flex, Tag } from 'antd';
import { hooks } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';

function HookRow(props: { name: string; purpose: string; path: string; installed: boolean; registered: boolean }) {
  const state = !props.registered ? (
    <Tag>未启用</Tag>
  ) : props.installed ? (
    <Tag color="success">已启用</Tag>
  ) : (
    <Tag color="error">脚本丢失，请重新安装</Tag>
  );
  return (
    <Row
      title={
        <>
          {props.name}
          {state}
        </>
      }
      note={
        <>
          {props.purpose}
          <br />
          {props.path}
        </>
      }
    />
  );
}

export function Hooks() {
  const query = useQuery(hooks.status);
  return (
    <Loaded query={query}>
      {(status) => {
        const registered = status.claude_user_registered || status.guard_registered;
        const buttons = (
          <Flex gap={8}>
            {registered && (
              <ActionButton size="small" action={() => hooks.uninstall().then(query.reload)} success="已卸载">
                卸载
              </ActionButton>
            )}
            <ActionButton
              size="small"
              type={registered ? 'default' : 'primary'}
              action={() => hooks.install().then(query.reload)}
              success="已安装"
            >
              {registered ? '重新安装' : '安装'}
            </ActionButton>
          </Flex>
        );
        return (
          <Section title="Claude Code 钩子（需要 Node.js）" extra={buttons}>
            <HookRow
              name="凭据注入"
              purpose="命令执行前，把其中的凭据占位符换成真实的值。"
              path={status.script_path}
              installed={status.script_installed}
              registered={status.claude_user_registered}
            />
            <HookRow
              name="输出检查"
              purpose="命令执行后，检查输出里是否带出了刚用过的密钥。"
              path={status.guard_path}
              installed={status.guard_installed}
              registered={status.guard_registered}
            />
          </Section>
        );
      }}
    </Loaded>
  );
}
