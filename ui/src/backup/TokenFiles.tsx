import { App, Button, Checkbox, Typography } from 'antd';
import { useState } from 'react';
import { tokenFiles, type TokenFile } from '../api';
import { ActionButton } from '../frame/ActionButton';
import { FormDialog } from '../frame/FormDialog';
import { FormItem } from '../frame/FormItem';
import { useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Row, Section } from '../frame/Page';
import { KINDS } from '../vault/kinds';
import { NameField } from '../vault/NameField';

export function TokenFiles() {
  const found = useQuery(tokenFiles.scan);
  const [chosen, setChosen] = useState<TokenFile>();
  const { message } = App.useApp();

  async function take(file: TokenFile, { name, delete_after }: { name: string; delete_after: boolean }) {
    await tokenFiles.import({ path: file.path, kind: file.suggested_kind, name, delete_after });
    void message.success(`已导入为 ${name}`);
    await found.reload();
  }

  return (
    <Section
      title="主目录里的明文令牌"
      extra={
        <ActionButton size="small" action={found.reload}>
          重新查找
        </ActionButton>
      }
    >
      <Loaded query={found}>
        {(files) =>
          files.length === 0 ? (
            <EmptyState text="没有发现 .gh_token、.gitee_token 这类令牌文件" />
          ) : (
            files.map((file) => (
              <Row
                key={file.path}
                title={file.path}
                note={`${KINDS[file.suggested_kind].label} · ${file.value_preview}`}
              >
                <Button onClick={() => setChosen(file)}>收进金库</Button>
              </Row>
            ))
          )
        }
      </Loaded>
      {chosen && (
        <FormDialog
          title="导入令牌文件"
          okText="导入"
          initial={{ name: chosen.suggested_name, delete_after: false }}
          submit={(values) => take(chosen, values)}
          onClose={() => setChosen(undefined)}
        >
          <Typography.Paragraph type="secondary">{chosen.path}</Typography.Paragraph>
          <NameField />
          <FormItem name="delete_after" valuePropName="checked" extra="留着它，能读文件的 AI 就仍然拿得到明文。">
            <Checkbox>导入后删除原文件</Checkbox>
          </FormItem>
        </FormDialog>
      )}
    </Section>
  );
}
