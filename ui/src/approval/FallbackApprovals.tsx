import { Modal } from 'antd';
import { useState } from 'react';
import { approvals, type ApprovalRequest } from '../api';
import { useCover } from '../frame/cover';
import { useEvent } from '../frame/hooks';
import { ApprovalPrompt } from './ApprovalPrompt';

/** Shows, one at a time, the requests for which the program could not open a window. */
export function FallbackApprovals() {
  const [queue, setQueue] = useState<{ request: ApprovalRequest; shownAt: number }[]>([]);
  const drop = (id: string) => setQueue((waiting) => waiting.filter(({ request }) => request.request_id !== id));

  useEvent('vault://approval-needed', (request) =>
    setQueue((waiting) => [...waiting, { request, shownAt: Date.now() / 1000 }]),
  );
  useEvent('vault://approval-pending', () => {
    for (const { request } of queue) approvals.get(request.request_id).catch(() => drop(request.request_id));
  });

  const [first] = queue;
  useCover(first !== undefined);
  if (!first) return null;
  return (
    <Modal open centered width={600} className="approval-dialog" title="AI 请求你的批准" closable={false} footer={null}>
      <ApprovalPrompt key={first.request.request_id} {...first} onDecided={() => drop(first.request.request_id)} />
    </Modal>
  );
}
