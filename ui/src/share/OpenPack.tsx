import { FolderOpenOutlined, UnlockOutlined } from '@ant-design/icons';
import { Alert, Button, Descriptions, Flex, Input, List } from 'antd';
import { useState } from 'react';
import { dialog, errorMessage, share, type ShareExtractResult, type SharePackInfo } from '../api';
import { formatBytes } from '../frame/format';
import { useAction } from '../frame/hooks';
import { Section } from '../frame/Page';
import { ShareProgressBar, useShareProgress } from './ShareProgressBar';

export function OpenPack() {
  const [path, setPath] = useState<string | null>(null);
  const [info, setInfo] = useState<SharePackInfo | null>(null);
  const [password, setPassword] = useState('');
  const [result, setResult] = useState<ShareExtractResult | null>(null);
  const [refused, setRefused] = useState<string>();
  const { progress, reset } = useShareProgress();
  const choosing = useAction();
  const extracting = useAction();

  const choose = () =>
    choosing.run(async () => {
      const chosen = await dialog.openFile({
        title: '选择分享包',
        filters: [{ name: '分享包', extensions: ['tvks'] }],
      });
      if (!chosen) return;
      setInfo(await share.inspect(chosen));
      setPath(chosen);
      setRefused(undefined);
      setResult(null);
    });

  const extract = () =>
    extracting.run(async () => {
      if (!path) return;
      // A wrong passphrase is told, and stays in view beside its field, before the user goes looking for a folder.
      setRefused(undefined);
      try {
        await share.check(path, password);
      } catch (failure) {
        setRefused(errorMessage(failure));
        return;
      }
      const folder = await dialog.openFolder({ title: '解密到哪个文件夹' });
      if (!folder) return;
      reset();
      setResult(await share.extract(path, password, folder));
    });

  return (
    <>
      <Section
        title="分享包"
        extra={
          <Button size="small" icon={<FolderOpenOutlined />} loading={choosing.busy} onClick={choose}>
            选择 .tvks 文件…
          </Button>
        }
      >
        {!path && <span className="note">先选择收到的分享包。文件名和内容都加密在包里，打开前看不到。</span>}
        {path && info && (
          <Descriptions size="small" column={1}>
            <Descriptions.Item label="文件">{path}</Descriptions.Item>
            <Descriptions.Item label="大小">{formatBytes(info.fileSize)}</Descriptions.Item>
            <Descriptions.Item label="格式版本">{info.version}</Descriptions.Item>
            <Descriptions.Item label="打开方式">
              {info.hasPasswordSlot ? '口令，或发给本机收件人码时免口令' : '只能用本机收件人码'}
            </Descriptions.Item>
          </Descriptions>
        )}
      </Section>
      {path && (
        <Section title="解密">
          <Flex vertical gap={8}>
            <Input.Password
              aria-label="解密口令"
              placeholder="口令（发给本机收件人码的包可以留空）"
              value={password}
              status={refused ? 'error' : undefined}
              onChange={(event) => {
                setPassword(event.target.value);
                setRefused(undefined);
              }}
            />
            {refused && <Alert type="error" showIcon title={refused} />}
            {extracting.busy && <ShareProgressBar progress={progress} />}
            <Button type="primary" icon={<UnlockOutlined />} loading={extracting.busy} onClick={extract}>
              解密到文件夹…
            </Button>
          </Flex>
        </Section>
      )}
      {result && (
        <Alert
          type="success"
          showIcon
          title={`已解出 ${result.paths.length} 个文件，共 ${formatBytes(result.totalBytes)}`}
          description={
            <>
              {result.note && <p>留言：{result.note}</p>}
              {result.expiresAt && <p>发件人写的有效期：{result.expiresAt}</p>}
              <List size="small" dataSource={result.paths} renderItem={(item) => <List.Item>{item}</List.Item>} />
            </>
          }
        />
      )}
    </>
  );
}
