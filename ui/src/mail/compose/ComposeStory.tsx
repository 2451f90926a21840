import { Button, Card, Flex } from 'antd';
import { useState } from 'react';
import { ComposeDialog, type SendingAccount } from './ComposeDialog';
import { ScheduledMails } from './ScheduledMails';

/** The composer on its own, with the accounts handed in: what the mail page embeds. */
export function ComposeStory({ accounts }: { accounts: SendingAccount[] }) {
  const [open, setOpen] = useState(true);
  const [version, setVersion] = useState(0);
  return (
    <Flex vertical gap={16} className="page">
      <Card title="定时发送" extra={<Button onClick={() => setOpen(true)}>写邮件</Button>}>
        <ScheduledMails accounts={accounts} version={version} />
      </Card>
      {open && (
        <ComposeDialog accounts={accounts} onClose={() => setOpen(false)} onDone={() => setVersion((v) => v + 1)} />
      )}
    </Flex>
  );
}
