import { CloudUploadOutlined, FolderAddOutlined, ReloadOutlined } from '@ant-design/icons';
import { Alert, App, Button, Flex, Input, Select, Typography } from 'antd';
import { useState } from 'react';
import { credentials, dialog, storage, type StorageListing, type StoragePlace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { toOptions } from '../frame/format';
import { useConfirm, useOnReturn, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Page, Section } from '../frame/Page';
import { navigate } from '../frame/route';
import { crumbs, fileName, nameIn, replacedBy } from './keys';
import { FolderDialog } from './objectDialogs';
import { ObjectTable } from './ObjectTable';

const s3Names = () =>
  credentials.list().then((rows) =>
    rows
      .filter(({ kind }) => kind === 's3_compatible')
      .map(({ name }) => name)
      .sort(),
  );

export default function StoragePage() {
  const names = useQuery(s3Names);
  useOnReturn(names.reload);
  return (
    <Page title="对象存储" subtitle="用金库里的 S3 凭据浏览存储桶。密钥留在金库，页面只拿到结果。">
      <Loaded query={names}>
        {(names) =>
          names.length === 0 ? (
            <Section>
              <EmptyState text="金库里还没有 S3 兼容存储的凭据">
                <Button onClick={() => navigate('/vault')}>去金库添加</Button>
              </EmptyState>
            </Section>
          ) : (
            <Browser names={names} />
          )
        }
      </Loaded>
    </Page>
  );
}

function Browser({ names }: { names: string[] }) {
  const [chosen, setChosen] = useState('');
  const [typedBucket, setTypedBucket] = useState('');
  const [bucket, setBucket] = useState<string | null>(null);
  const [prefix, setPrefix] = useState('');
  const [addingFolder, setAddingFolder] = useState(false);
  // The chosen credential may have been deleted since.
  const credentialName = names.includes(chosen) ? chosen : (names[0] ?? '');
  const place: StoragePlace = { credentialName, bucket };
  const listing = useQuery(() => storage.list(place, prefix), [credentialName, bucket, prefix]);
  const upload = useUpload(place, prefix, listing.data?.files ?? []);

  function openBucket(text: string) {
    const next = text.trim() || null;
    if (next === bucket) return;
    setBucket(next);
    setPrefix('');
  }
  function choose(name: string) {
    setChosen(name);
    setTypedBucket('');
    setBucket(null);
    setPrefix('');
  }

  return (
    <>
      <Flex gap={8} align="center" wrap>
        <Select
          showSearch
          className="storage-credential"
          aria-label="S3 凭据"
          value={credentialName}
          options={toOptions(names)}
          onChange={choose}
        />
        <Input
          allowClear
          className="storage-bucket"
          aria-label="存储桶"
          placeholder="存储桶，留空用凭据的默认桶"
          value={typedBucket}
          onChange={(event) => setTypedBucket(event.target.value)}
          onPressEnter={() => openBucket(typedBucket)}
          onBlur={() => openBucket(typedBucket)}
          onClear={() => openBucket('')}
        />
      </Flex>
      <Section
        title={<Crumbs bucket={listing.data?.bucket ?? bucket ?? ''} prefix={prefix} onOpen={setPrefix} />}
        extra={
          <Flex gap={8}>
            <Button size="small" icon={<ReloadOutlined />} loading={listing.loading} onClick={listing.reload}>
              刷新
            </Button>
            <Button
              size="small"
              icon={<FolderAddOutlined />}
              disabled={!listing.data}
              onClick={() => setAddingFolder(true)}
            >
              新建文件夹
            </Button>
            <ActionButton
              size="small"
              type="primary"
              icon={<CloudUploadOutlined />}
              disabled={!listing.data}
              action={() => upload().finally(listing.reload)}
            >
              上传文件…
            </ActionButton>
          </Flex>
        }
      >
        <Loaded query={listing}>
          {(data) =>
            data === null ? (
              <EmptyState text={`凭据 ${credentialName} 没有设默认存储桶：在上面填写存储桶名称，按回车打开`} />
            ) : (
              <Flex vertical gap={12}>
                {data.truncated && (
                  <Alert type="info" showIcon title="这一层的对象太多，只列出了前一万个左右。可以进入子文件夹再看。" />
                )}
                <ObjectTable
                  place={place}
                  bucket={data.bucket}
                  prefix={prefix}
                  listing={data}
                  onOpen={setPrefix}
                  onChanged={listing.reload}
                />
                <Typography.Text type="secondary">{countOf(data)}</Typography.Text>
              </Flex>
            )
          }
        </Loaded>
      </Section>
      {addingFolder && (
        <FolderDialog place={place} prefix={prefix} onSaved={listing.reload} onClose={() => setAddingFolder(false)} />
      )}
    </>
  );
}

function countOf({ folders, files }: StorageListing) {
  const parts = [folders.length && `${folders.length} 个文件夹`, files.length && `${files.length} 个文件`];
  return parts.filter(Boolean).join('，');
}

function Crumbs({ bucket, prefix, onOpen }: { bucket: string; prefix: string; onOpen: (prefix: string) => void }) {
  const way = [{ name: bucket || '存储桶', prefix: '' }, ...crumbs(prefix)];
  return (
    <nav className="crumbs" aria-label="所在位置">
      {way.map((step, index) =>
        index === way.length - 1 ? (
          <span key={step.prefix} aria-current="location">
            {step.name || '（空名）'}
          </span>
        ) : (
          <span key={step.prefix}>
            <button className="link" onClick={() => onOpen(step.prefix)}>
              {step.name || '（空名）'}
            </button>
            <span className="note">/</span>
          </span>
        ),
      )}
    </nav>
  );
}

/** Asks for files and sends them into the folder, one after another; a name that is there already is replaced. */
function useUpload(place: StoragePlace, prefix: string, listed: { key: string }[]) {
  const ask = useConfirm();
  const { message } = App.useApp();
  return async () => {
    const paths = await dialog.openFiles({ title: '选择要上传的文件' });
    if (paths.length === 0) return;
    const uploads = paths.map((path) => ({ path, key: prefix + fileName(path) }));
    const replaced = replacedBy(uploads, listed);
    if (replaced.length > 0) {
      await ask({
        title: `覆盖 ${replaced.length} 个同名对象？`,
        content: replaced.map(({ key }) => nameIn(prefix, key)).join('、'),
        okText: '覆盖',
      });
    }
    for (const { path, key } of uploads) await storage.upload(place, key, path);
    void message.success(`已上传 ${uploads.length} 个文件`);
  };
}
