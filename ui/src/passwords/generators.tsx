import { ReloadOutlined } from '@ant-design/icons';
import { Checkbox, Flex, Form, Input, InputNumber, Radio, Slider, Typography } from 'antd';
import { useState, type ReactNode } from 'react';
import { copySecretText, generate, type PassphraseRules, type PasswordRules, type UsernameRules } from '../api';
import { IconButton } from '../frame/ActionButton';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { Section } from '../frame/Page';
import { CopyButton } from '../lock/SecretText';

interface GeneratorProps<Rules> {
  initial: Rules;
  make: (rules: Rules) => Promise<string>;
  children: (rules: Rules) => ReactNode;
}

/** A generated text above the form of its rules; every change of a rule makes a new one. */
function Generator<Rules extends object>({ initial, make, children }: GeneratorProps<Rules>) {
  const [rules, setRules] = useState(initial);
  const { data: text, error, reload } = useQuery(() => make(rules), [rules]);
  return (
    <>
      <Section>
        <Flex align="center" gap={2}>
          <div className="generated">
            {error ? <Typography.Text type="warning">{error}</Typography.Text> : <code>{text}</code>}
          </div>
          <IconButton label="换一个" icon={<ReloadOutlined />} onClick={reload} />
          {text && <CopyButton copy={() => copySecretText(text)} />}
        </Flex>
      </Section>
      <Section>
        <Form<Rules>
          layout="vertical"
          className="inline-form"
          spellCheck={false}
          initialValues={initial}
          onValuesChange={(_, all) => setRules(all)}
        >
          {children(rules)}
        </Form>
      </Section>
    </>
  );
}

/** Check boxes, by field name. */
function Options({ labels }: { labels: Record<string, string> }) {
  return (
    <FormItem>
      {Object.entries(labels).map(([name, label]) => (
        <FormItem key={name} noStyle name={name} valuePropName="checked">
          <Checkbox>{label}</Checkbox>
        </FormItem>
      ))}
    </FormItem>
  );
}

function MinimumField({ name, label, disabled }: { name: string; label: string; disabled: boolean }) {
  return (
    <FormItem name={name} label={label} normalize={(count: number | null) => count ?? undefined}>
      <InputNumber className="fill" min={0} max={9} precision={0} disabled={disabled} />
    </FormItem>
  );
}

const PASSWORD: PasswordRules = {
  length: 20,
  upper: true,
  lower: true,
  digits: true,
  symbols: true,
  exclude_ambiguous: true,
  min_digits: 1,
  min_symbols: 1,
  no_repeat: false,
  letter_first: false,
};

export const PasswordGenerator = () => (
  <Generator
    initial={PASSWORD}
    make={(rules) => generate.password({ ...rules, symbol_set: rules.symbol_set || undefined })}
  >
    {({ length, digits, symbols }) => (
      <>
        <FormItem name="length" label={`长度 ${length}`}>
          <Slider min={4} max={128} />
        </FormItem>
        <Options labels={{ upper: '大写字母', lower: '小写字母', digits: '数字', symbols: '符号' }} />
        <Options
          labels={{ exclude_ambiguous: '避开易混字符', no_repeat: '相邻字符不重复', letter_first: '以字母开头' }}
        />
        <div className="form-grid">
          <MinimumField name="min_digits" label="至少几个数字" disabled={!digits} />
          <MinimumField name="min_symbols" label="至少几个符号" disabled={!symbols} />
          <FormItem name="exclude_chars" label="不要这些字符">
            <Input />
          </FormItem>
          <FormItem name="symbol_set" label="只用这些符号">
            <Input disabled={!symbols} placeholder="留空即常用符号" />
          </FormItem>
        </div>
      </>
    )}
  </Generator>
);

const PASSPHRASE: PassphraseRules = { words: 5, separator: '-', capitalize: true, include_number: true };

export const PassphraseGenerator = () => (
  <Generator initial={PASSPHRASE} make={generate.passphrase}>
    {({ words }) => (
      <>
        <FormItem name="words" label={`${words} 个单词`} extra="单词取自 EFF 的长词表。">
          <Slider min={3} max={10} />
        </FormItem>
        <Options labels={{ capitalize: '首字母大写', include_number: '带一个数字' }} />
        <FormItem name="separator" label="分隔符">
          <Input className="filter" maxLength={8} />
        </FormItem>
      </>
    )}
  </Generator>
);

const USERNAME_KINDS = [
  { value: 'word', label: '单词' },
  { value: 'random', label: '随机字符' },
  { value: 'plus_alias', label: '邮箱加号别名' },
  { value: 'domain_alias', label: '域名别名' },
];

export const UsernameGenerator = () => (
  <Generator<UsernameRules> initial={{ kind: 'word' }} make={generate.username}>
    {({ kind }) => (
      <>
        <FormItem name="kind" label="样式">
          <Radio.Group options={USERNAME_KINDS} />
        </FormItem>
        <div className="form-grid">
          <FormItem name="base" label={kind === 'plus_alias' ? '主邮箱' : '域名'} hidden={!kind.endsWith('_alias')}>
            <Input placeholder={kind === 'plus_alias' ? 'me@example.com' : 'example.com'} />
          </FormItem>
          <FormItem name="tag" label="别名" hidden={!kind.endsWith('_alias')}>
            <Input placeholder="如网站名，留空则随机" />
          </FormItem>
        </div>
      </>
    )}
  </Generator>
);
