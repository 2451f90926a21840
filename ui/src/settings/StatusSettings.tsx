import { program, system } from '../api';
import { Endpoint } from '../clients/Endpoint';
import { ActionButton } from '../frame/ActionButton';
import { useQuery } from '../frame/hooks';
import { Loaded, Row, Section } from '../frame/Page';
import { Diagnostics } from './Diagnostics';

export function StatusSettings() {
  const info = useQuery(system.info);
  return (
    <>
      <Endpoint />
      <Section>
        <Loaded query={info}>
          {({ appVersion, os, arch, dataDir }) => (
            <>
              <Row title={`Tavik ${appVersion}`} note={`${os} · ${arch}`}>
                <ActionButton
                  confirm={{ title: '重启 Tavik？', content: '正在进行和等待审批的调用会中断。', okText: '重启' }}
                  action={() => program.restart()}
                >
                  重启
                </ActionButton>
              </Row>
              <Row title="数据文件夹" note={dataDir} />
            </>
          )}
        </Loaded>
      </Section>
      <Diagnostics />
    </>
  );
}
