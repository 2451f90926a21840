import { Tag } from 'antd';
import { sentry, type DirCandidate } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';

const REASONS: Record<DirCandidate['reason'], string> = {
  payload: '像是存着项目、对话或索引',
  active: '最近有改动',
  stale: '很久没有改动',
  sparse: '内容很少',
};

export function Discovery() {
  const found = useQuery(sentry.discover);
  return (
    <Section title="可能属于 AI 工具、还没有监控的目录">
      <Loaded query={found}>
        {(candidates) =>
          candidates.length === 0 ? (
            <EmptyState text="没有发现新的目录。你也可以在「目录」里手动添加。" />
          ) : (
            candidates.map(({ path, label, recommended, reason }) => (
              <Row
                key={path}
                title={
                  <>
                    {label}
                    {recommended && <Tag color="processing">建议监控</Tag>}
                  </>
                }
                note={`${path} · ${REASONS[reason]}`}
              >
                <ActionButton action={() => sentry.add(path).then(found.reload)} success="已加入监控">
                  监控
                </ActionButton>
              </Row>
            ))
          )
        }
      </Loaded>
    </Section>
  );
}
