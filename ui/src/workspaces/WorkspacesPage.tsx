import { PlusOutlined, SearchOutlined } from '@ant-design/icons';
import { Button, Flex, Tooltip } from 'antd';
import { useState } from 'react';
import { workspaces, type NewWorkspace, type Workspace } from '../api';
import { useOnReturn, useQuery } from '../frame/hooks';
import { EmptyState, Loaded, Page, Section } from '../frame/Page';
import { RegisterDialog } from './RegisterDialog';
import { ScanDialog } from './ScanDialog';
import { WorkspaceDetail } from './WorkspaceDetail';

export default function WorkspacesPage() {
  const list = useQuery(workspaces.list);
  useOnReturn(list.reload);
  const [chosenId, setChosenId] = useState<string>();
  const [registering, setRegistering] = useState<Partial<NewWorkspace>>();
  const [scanning, setScanning] = useState(false);
  const register = () => setRegistering({});

  return (
    <Page
      title="工作区"
      subtitle="登记本机的 git 工作副本，在这里看改动、提交和推送。推送用金库里的令牌，AI 拿不到它。"
      actions={
        <>
          <Button icon={<SearchOutlined />} onClick={() => setScanning(true)}>
            扫描文件夹
          </Button>
          <Button type="primary" icon={<PlusOutlined />} onClick={register}>
            登记工作区
          </Button>
        </>
      }
    >
      <Loaded query={list}>
        {(rows) => {
          // The chosen one may have been unregistered since.
          const chosen = rows.find(({ id }) => id === chosenId) ?? rows[0];
          return chosen ? (
            <div className="with-workspaces">
              <WorkspaceList rows={rows} chosen={chosen} onChoose={setChosenId} />
              <WorkspaceDetail key={chosen.id} workspace={chosen} onChanged={list.reload} />
            </div>
          ) : (
            <Section>
              <EmptyState text="还没有登记任何工作区">
                <Flex gap={8} justify="center">
                  <Button onClick={() => setScanning(true)}>扫描文件夹找仓库</Button>
                  <Button type="primary" onClick={register}>
                    登记一个
                  </Button>
                </Flex>
              </EmptyState>
            </Section>
          );
        }}
      </Loaded>
      {registering && (
        <RegisterDialog
          initial={registering}
          onSaved={(workspace) => list.reload().then(() => setChosenId(workspace.id))}
          onClose={() => setRegistering(undefined)}
        />
      )}
      {scanning && (
        <ScanDialog
          onRegister={(found) => {
            setRegistering(found);
            setScanning(false);
          }}
          onOpen={(id) => {
            setChosenId(id);
            setScanning(false);
          }}
          onClose={() => setScanning(false)}
        />
      )}
    </Page>
  );
}

function WorkspaceList(props: { rows: Workspace[]; chosen: Workspace; onChoose: (id: string) => void }) {
  return (
    <nav className="workspaces" aria-label="工作区">
      {props.rows.map(({ id, name, path }) => (
        <button
          key={id}
          className="workspace-item"
          aria-current={id === props.chosen.id}
          onClick={() => props.onChoose(id)}
        >
          <span className="ellipsis">{name}</span>
          <Tooltip title={path}>
            <span className="note ellipsis">{path}</span>
          </Tooltip>
        </button>
      ))}
    </nav>
  );
}
