import { DeleteOutlined, EditOutlined, ExportOutlined } from '@ant-design/icons';
import { Alert, App, AutoComplete, Button, Form, Input, Select, Table, Tag, type TableColumnsType } from 'antd';
import { FormItem } from '../frame/FormItem';
import { navigate } from '../frame/route';
import { useState } from 'react';
import {
  llm,
  verifyErrorText,
  type Draft,
  type ImportPreview,
  type Profile,
  type ProfileInput,
  type ProviderPreset,
} from '../api';
import { ActionButton, RowActions } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { Declined, useQuery, validated } from '../frame/hooks';
import { EmptyState, Loaded, Section } from '../frame/Page';
import { ViewDialog } from '../frame/ViewDialog';

const PROTOCOLS = [
  { value: 'openai_compatible', label: 'OpenAI 兼容' },
  { value: 'anthropic', label: 'Anthropic' },
];

export function Profiles() {
  const profiles = useQuery(llm.profiles);
  const presets = useQuery(llm.presets);
  // "/chat/profiles/new", from the chat's "添加模型服务", opens the form at once.
  const [editing, setEditing] = useState<Profile | 'new' | undefined>(() =>
    window.location.hash.endsWith('/profiles/new') ? 'new' : undefined,
  );
  const [importing, setImporting] = useState(false);
  return (
    <Loaded query={presets}>
      {(table) => (
        <Section
          title="模型服务"
          extra={
            <>
              <Button onClick={() => setImporting(true)}>粘贴导入</Button>{' '}
              <Button type="primary" onClick={() => setEditing('new')}>
                添加模型服务
              </Button>
            </>
          }
        >
          <Loaded query={profiles}>
            {(list) => <ProfileTable profiles={list} onEdit={setEditing} onChanged={profiles.reload} />}
          </Loaded>
          {editing && (
            <ProfileDialog
              presets={table}
              profile={editing === 'new' ? undefined : editing}
              onSaved={profiles.reload}
              onClose={() => {
                setEditing(undefined);
                if (window.location.hash.endsWith('/profiles/new')) navigate('/chat/profiles');
              }}
            />
          )}
          {importing && <ImportDialog onSaved={profiles.reload} onClose={() => setImporting(false)} />}
        </Section>
      )}
    </Loaded>
  );
}

function ProfileTable({
  profiles,
  onEdit,
  onChanged,
}: {
  profiles: Profile[];
  onEdit: (profile: Profile) => void;
  onChanged: () => Promise<void>;
}) {
  const { message } = App.useApp();
  const [exported, setExported] = useState<string>();
  if (profiles.length === 0) return <EmptyState text="还没有模型服务：从预设里选一个，填上密钥即可" />;
  const columns: TableColumnsType<Profile> = [
    {
      title: '名称',
      render: (_, profile) => (
        <>
          {profile.name} {profile.is_active && <Tag color="blue">当前</Tag>}
        </>
      ),
    },
    {
      title: '协议',
      width: 120,
      render: (_, { provider }) => (provider === 'anthropic' ? 'Anthropic' : 'OpenAI 兼容'),
    },
    { title: '模型', dataIndex: 'model' },
    { title: '接口地址', render: (_, { base_url }) => <span className="mono">{base_url ?? '（官方默认）'}</span> },
    {
      title: '',
      width: 300,
      render: (_, profile) => (
        <RowActions>
          {!profile.is_active && (
            <ActionButton type="link" size="small" action={() => llm.activate(profile.id).then(onChanged)}>
              设为当前
            </ActionButton>
          )}
          <ActionButton
            type="link"
            size="small"
            action={async () => {
              const outcome = await llm.test(profile.id);
              void message.success(`${outcome.model} 回答：${outcome.reply_preview || '（空）'}`, 6);
            }}
          >
            测试连接
          </ActionButton>
          <ActionButton
            type="text"
            size="small"
            label={`导出 ${profile.name}`}
            icon={<ExportOutlined />}
            action={async () => setExported(await llm.exportProfile(profile.id))}
          />
          <ActionButton
            type="text"
            size="small"
            label={`编辑 ${profile.name}`}
            icon={<EditOutlined />}
            action={async () => onEdit(profile)}
          />
          <ActionButton
            type="text"
            size="small"
            danger
            label={`删除 ${profile.name}`}
            icon={<DeleteOutlined />}
            confirm={{ title: `删除模型服务「${profile.name}」？`, content: '它的密钥也会一起删除。', okText: '删除' }}
            action={() => llm.remove(profile.id).then(onChanged)}
          />
        </RowActions>
      ),
    },
  ];
  return (
    <>
      <Table rowKey="id" size="small" columns={columns} dataSource={profiles} pagination={false} />
      {exported && (
        <ViewDialog title="导出的配置" width={560} onClose={() => setExported(undefined)}>
          <Alert type="warning" showIcon title="这段文字里有明文密钥，只交给你信任的人。" />
          <Input.TextArea aria-label="导出的配置" readOnly autoSize value={exported} className="mono" />
        </ViewDialog>
      )}
    </>
  );
}

interface Values {
  preset?: string;
  name: string;
  provider: string;
  base_url?: string;
  api_key?: string;
  model: string;
}

/** What the last check or test said. */
type Finding = { ok: boolean; text: string };

function ProfileDialog({
  presets,
  profile,
  onSaved,
  onClose,
}: {
  presets: ProviderPreset[];
  profile?: Profile;
  onSaved: () => Promise<void>;
  onClose: () => void;
}) {
  const [form] = Form.useForm<Values>();
  const [finding, setFinding] = useState<Finding>();
  const [models, setModels] = useState<string[]>([]);
  const presetKey = Form.useWatch('preset', form);
  const preset = presets.find((it) => it.key === presetKey);
  const choices = [...new Set([...(preset?.models.map((it) => it.value) ?? []), ...models])];

  function choosePreset(key: string) {
    const chosen = presets.find((it) => it.key === key);
    if (!chosen) return;
    form.setFieldsValue({
      name: form.getFieldValue('name') || chosen.label,
      provider: chosen.protocol,
      base_url: chosen.baseUrl ?? '',
      model: chosen.model,
    });
    setModels([]);
  }

  const draft = (values: Values): Draft => ({
    provider: values.provider,
    baseUrl: values.base_url?.trim() || null,
    apiKey: values.api_key ?? null,
    model: values.model ?? null,
    existingId: profile?.id ?? null,
  });

  async function verify() {
    const values = await validated(form, ['provider']);
    const outcome = await llm.verify(draft(values));
    if (!outcome.ok || !outcome.result) {
      setFinding({ ok: false, text: outcome.error ? verifyErrorText(outcome.error) : '检查失败' });
      return;
    }
    const { models: listed, modelInList, latencyMs } = outcome.result;
    setModels(listed);
    setFinding({
      ok: modelInList,
      text: `端点可用（${latencyMs} ms），列出 ${listed.length} 个模型${modelInList ? '' : '，但里面没有所填的模型'}`,
    });
  }

  async function test() {
    const values = await validated(form, ['provider', 'model']);
    const outcome = await llm.testDraft({ ...draft(values), model: values.model });
    setFinding({ ok: true, text: `${outcome.model} 回答：${outcome.reply_preview || '（空）'}` });
  }

  async function submit(values: Values) {
    const input: ProfileInput = {
      name: values.name,
      provider: values.provider,
      base_url: values.base_url?.trim() || null,
      model: values.model,
      api_key: values.api_key ?? null,
      context_window: profile?.context_window ?? null,
      max_output: profile?.max_output ?? null,
      limits_source: profile?.limits_source ?? null,
    };
    if (profile) await llm.update(profile.id, input);
    else await llm.create(input, false);
    await onSaved();
  }

  const groups = [...new Set(presets.map((it) => it.groupLabel))].map((group) => ({
    label: group,
    options: presets.filter((it) => it.groupLabel === group).map((it) => ({ value: it.key, label: it.label })),
  }));
  return (
    <FormDialog<Values>
      title={profile ? `编辑 ${profile.name}` : '添加模型服务'}
      form={form}
      width={560}
      initial={
        profile
          ? { name: profile.name, provider: profile.provider, base_url: profile.base_url ?? '', model: profile.model }
          : { provider: 'openai_compatible' }
      }
      submit={submit}
      onClose={onClose}
      extra={
        <>
          <ActionButton action={verify}>检查端点</ActionButton>
          <ActionButton action={test}>发送测试</ActionButton>
        </>
      }
    >
      <FormItem name="preset" label="预设">
        <Select aria-label="预设" showSearch optionFilterProp="label" options={groups} onChange={choosePreset} />
      </FormItem>
      {preset?.hint && <Alert type="info" showIcon title={preset.hint} style={{ marginBottom: 16 }} />}
      <FormItem name="name" label="名称" rules={[{ required: true, whitespace: true, message: '请填写名称' }]}>
        <Input />
      </FormItem>
      <FormItem name="provider" label="协议" rules={[{ required: true }]}>
        <Select aria-label="协议" options={PROTOCOLS} />
      </FormItem>
      <FormItem name="base_url" label="接口地址" extra="留空时用该协议的官方地址">
        <Input className="mono" />
      </FormItem>
      <FormItem
        name="api_key"
        label="API Key"
        extra={profile ? '留空则保留原来的密钥' : preset?.applyUrl ? `在 ${preset.applyUrl} 申请` : undefined}
        rules={profile ? [] : [{ required: !preset?.isLocal, whitespace: true, message: '请填写 API Key' }]}
      >
        <Input.Password autoComplete="off" />
      </FormItem>
      <FormItem name="model" label="模型" rules={[{ required: true, whitespace: true, message: '请填写模型' }]}>
        <AutoComplete aria-label="模型" options={choices.map((value) => ({ value }))} />
      </FormItem>
      {finding && <Alert type={finding.ok ? 'success' : 'warning'} showIcon title={finding.text} />}
    </FormDialog>
  );
}

const importError = (error: NonNullable<Awaited<ReturnType<typeof llm.parseImport>>['error']>) => {
  switch (error.code) {
    case 'empty':
      return '没有粘贴任何内容';
    case 'invalid_json':
      return `不是有效的 JSON：${error.detail ?? ''}`;
    case 'not_quorvel':
      return `不是模型服务配置（kind 是 ${String(error.found ?? '')}）`;
    case 'unsupported_version':
      return `配置的版本 ${String(error.found ?? '')} 太新，本程序只认版本 1`;
    case 'missing_data':
      return '配置里没有 data';
    case 'empty_bundle':
      return '合集里没有可导入的配置';
    default:
      return '配置里没有 API Key';
  }
};

function ImportDialog({ onSaved, onClose }: { onSaved: () => Promise<void>; onClose: () => void }) {
  const [previews, setPreviews] = useState<ImportPreview[]>();
  async function submit({ text }: { text: string }) {
    const outcome = await llm.parseImport(text);
    if (!outcome.ok || outcome.error) throw new Error(importError(outcome.error ?? { code: 'missing_api_key' }));
    if (!previews) {
      // The first press shows what would come in; the second brings it in.
      setPreviews(outcome.profiles);
      throw new Declined();
    }
    for (const preview of outcome.profiles) {
      await llm.create(
        {
          name: preview.name,
          provider: preview.provider,
          base_url: preview.base_url,
          model: preview.model,
          api_key: preview.api_key,
        },
        false,
      );
    }
    await onSaved();
  }
  return (
    <FormDialog<{ text: string }>
      title="粘贴导入模型服务"
      okText={previews ? '导入' : '读取'}
      width={560}
      submit={submit}
      onClose={onClose}
    >
      <FormItem name="text" label="配置文本" rules={[{ required: true, message: '请粘贴配置' }]}>
        <Input.TextArea
          autoSize={{ minRows: 6, maxRows: 14 }}
          className="mono"
          onChange={() => setPreviews(undefined)}
        />
      </FormItem>
      {previews && <div className="note">读到 {previews.length} 个配置，确认后按“导入”：</div>}
      {previews?.map((preview, index) => (
        <div key={index} className="note">
          {preview.name} · {preview.provider === 'anthropic' ? 'Anthropic' : 'OpenAI 兼容'} · {preview.model}
          {preview.model_fallback && '（模型按预设补上）'}
        </div>
      ))}
    </FormDialog>
  );
}
