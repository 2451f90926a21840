import { approvals, windowLabel } from '../api';
import { useQuery } from '../frame/hooks';
import { Loaded } from '../frame/Page';
import { WindowFrame } from '../frame/WindowFrame';
import { ApprovalPrompt } from './ApprovalPrompt';

export default function ApprovalWindow() {
  const query = useQuery(() => approvals.get(windowLabel().slice('approval-'.length)));
  return (
    <WindowFrame title="AI 请求你的批准">
      <Loaded query={query}>
        {(request) => <ApprovalPrompt request={request} shownAt={performance.timeOrigin / 1000} />}
      </Loaded>
    </WindowFrame>
  );
}
