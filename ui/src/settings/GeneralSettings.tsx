import { autostart, config, type AutostartDiagnosis } from '../api';
import { ActionButton, ActionSwitch } from '../frame/ActionButton';
import { useEvent, useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';
import { BrowserReadingSettings } from './BrowserReadingSettings';
import { StoredChoice, StoredSwitch } from './StoredSetting';

export function GeneralSettings() {
  return (
    <>
      <Section title="启动">
        <Autostart />
      </Section>
      <Section title="浏览器">
        <BrowserReadingSettings />
      </Section>
      <Section title="窗口与提示">
        <StoredChoice
          setting="closeBehavior"
          title="关闭主窗口时"
          options={[
            { value: 'ask', label: '询问' },
            { value: 'minimize', label: '收进托盘（没有托盘时最小化）' },
            { value: 'exit', label: '退出' },
          ]}
        />
        <StoredChoice
          setting="noticeStyle"
          title="提示方式"
          note="AI 执行操作或有事等你确认时，怎样告诉你。"
          options={[
            { value: 'strip', label: '提示条' },
            { value: 'system', label: '系统通知' },
          ]}
        />
        <StoredSwitch setting="expiryAlertEnabled" title="凭据到期提醒" note="凭据已过期或一周内到期时提醒你。" />
        <StoredSwitch
          setting="cosUsageAlertEnabled"
          initial={false}
          title="腾讯云 COS 流量提醒"
          note="定期查询各 COS 凭据的默认存储桶，外网下行流量明显偏高时提醒你。"
        />
      </Section>
    </>
  );
}

function troubleOf({ detail, taskManagerDisabled, deletedAfterMs }: AutostartDiagnosis) {
  if (taskManagerDisabled) return '启动项在桌面的启动应用设置里被停用了。';
  return deletedAfterMs !== null ? '启动项刚写入就被其他程序删除了。' : detail;
}

function Autostart() {
  const diagnosis = useQuery(autostart.diagnose);
  const minimized = useQuery(() => config.get('app.start_minimized'));
  useEvent('autostart://blocked', diagnosis.reload);

  async function switchTo(on: boolean) {
    const outcome = on ? await autostart.enable() : await autostart.disable();
    await diagnosis.reload();
    if (outcome && !outcome.enabled) throw new Error(troubleOf(outcome) ?? '启动项没有生效。');
  }

  return (
    <Loaded query={diagnosis}>
      {(state) => (
        <>
          <Row title="登录时启动" note={troubleOf(state) ?? 'Tavik 运行着，AI 客户端才能使用金库。'}>
            {state.taskManagerDisabled && (
              <ActionButton size="small" action={() => autostart.repair().then(diagnosis.reload)}>
                重新启用
              </ActionButton>
            )}
            <ActionSwitch label="登录时启动" checked={state.enabled} disabled={!state.supported} action={switchTo} />
          </Row>
          <Row title="登录启动时不显示窗口" note={minimized.error}>
            <ActionSwitch
              label="登录启动时不显示窗口"
              checked={minimized.data !== 'false'}
              action={(on) => config.set('app.start_minimized', String(on)).then(minimized.reload)}
            />
          </Row>
        </>
      )}
    </Loaded>
  );
}
