import { Page, PageTabs } from '../frame/Page';
import { BuiltinCapabilities } from './BuiltinCapabilities';
import { Exemptions } from './Exemptions';
import { Templates } from './Templates';

export default function CapabilitiesPage() {
  return (
    <Page title="能力" subtitle="AI 能做哪些事，哪些要先问过你。">
      <PageTabs
        items={[
          { key: 'builtin', label: '内置能力', children: <BuiltinCapabilities /> },
          { key: 'templates', label: 'HTTP 模板', children: <Templates /> },
          { key: 'exemptions', label: '免审批', children: <Exemptions /> },
        ]}
      />
    </Page>
  );
}
