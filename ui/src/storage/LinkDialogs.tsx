import { Flex, Radio, Select, Typography } from 'antd';
import { useState } from 'react';
import { copySecretText, storage, type PresignMethod, type StoragePlace } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { formatDuration } from '../frame/format';
import { useQuery } from '../frame/hooks';
import { Loaded } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';
import { CopyButton } from '../lock/SecretText';
import { fileName } from './keys';

const HOUR = 60 * 60;
const LIFETIMES = [HOUR / 4, HOUR, 24 * HOUR, 7 * 24 * HOUR];

interface LinkDialogProps {
  place: StoragePlace;
  objectKey: string;
  onClose: () => void;
}

/** A signed link works without the credential until it runs out, so it is copied as a secret is. */
export function PresignDialog({ place, objectKey, onClose }: LinkDialogProps) {
  const [method, setMethod] = useState<PresignMethod>('GET');
  const [lifetime, setLifetime] = useState(HOUR);
  const [url, setUrl] = useState<string>();
  const change =
    <Value,>(set: (value: Value) => void) =>
    (value: Value) => {
      set(value);
      setUrl(undefined);
    };
  const grants = method === 'GET' ? '下载这个对象' : '用 PUT 上传并覆盖这个对象';

  return (
    <ViewDialog width={560} title={`${fileName(objectKey)} 的临时链接`} onClose={onClose}>
      <Flex gap={12} align="center" wrap>
        <Radio.Group
          optionType="button"
          value={method}
          onChange={(event) => change(setMethod)(event.target.value as PresignMethod)}
          options={[
            { value: 'GET', label: '下载' },
            { value: 'PUT', label: '上传' },
          ]}
        />
        <Select
          aria-label="有效期"
          className="filter"
          value={lifetime}
          onChange={change(setLifetime)}
          options={LIFETIMES.map((seconds) => ({ value: seconds, label: `${formatDuration(seconds)}内有效` }))}
        />
        <ActionButton
          type="primary"
          action={async () => setUrl(await storage.presign(place, objectKey, method, lifetime))}
        >
          生成链接
        </ActionButton>
      </Flex>
      <Typography.Text type="secondary">
        拿到链接的人在 {formatDuration(lifetime)}内都能{grants}，不需要密钥。链接在本机签名，不会联网。
      </Typography.Text>
      {url && (
        <Flex align="start" gap={4}>
          <pre className="fill">{url}</pre>
          <CopyButton copy={() => copySecretText(url)} />
        </Flex>
      )}
    </ViewDialog>
  );
}

export function PublicLinkDialog({ place, objectKey, onClose }: LinkDialogProps) {
  const url = useQuery(() => storage.publicUrl(place, objectKey));
  return (
    <ViewDialog width={560} title={`${fileName(objectKey)} 的公开链接`} onClose={onClose}>
      <Loaded query={url}>
        {(url) => (
          <>
            <Typography.Text type="secondary">永久有效，前提是存储桶或这个对象允许公开读取。</Typography.Text>
            <Typography.Paragraph copyable={{ text: url }} className="mono">
              {url}
            </Typography.Paragraph>
          </>
        )}
      </Loaded>
    </ViewDialog>
  );
}
