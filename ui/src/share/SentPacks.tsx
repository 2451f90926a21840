import { DeleteOutlined } from '@ant-design/icons';
import { Tag } from 'antd';
import { share } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatBytes } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';

export function SentPacks() {
  const packs = useQuery(share.packs);
  return (
    <Section title="发出过的分享包">
      <Loaded query={packs}>
        {(list) => (
          <>
            {list.length === 0 && <EmptyState text="还没有发出过分享包" />}
            {list.map((pack) => (
              <Row
                key={pack.id}
                title={
                  <>
                    {pack.displayName} {pack.packMissing && <Tag color="orange">文件已不在</Tag>}
                  </>
                }
                note={[
                  pack.createdAt,
                  `${pack.itemCount} 个文件 · ${formatBytes(pack.sizeBytes)}`,
                  pack.recipientCount > 0 && `${pack.recipientCount} 位公钥收件人`,
                  pack.recipientNote && `发给「${pack.recipientNote}」`,
                  pack.passwordHint && `口令提示：${pack.passwordHint}`,
                  pack.expiresAt && `有效期 ${pack.expiresAt}`,
                ]
                  .filter(Boolean)
                  .join(' · ')}
              >
                <ActionButton
                  type="text"
                  label="移除记录"
                  icon={<DeleteOutlined />}
                  confirm={{
                    title: `从台账移除 ${pack.displayName}？`,
                    content: '只删本机的记录，磁盘上的 .tvks 文件和已发出的包都不受影响。',
                    okText: '移除',
                  }}
                  action={() => share.forgetPack(pack.id).then(packs.reload)}
                />
              </Row>
            ))}
          </>
        )}
      </Loaded>
    </Section>
  );
}
