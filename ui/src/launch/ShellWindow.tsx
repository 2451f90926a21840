import { Alert } from 'antd';
import { launch } from '../api';
import { useQuery } from '../frame/hooks';
import { Loaded } from '../frame/Page';
import { describeUnhandled } from './useLaunchRequests';

export default function ShellWindow() {
  const query = useQuery(launch.windowRequest);
  return (
    <main className="content padded">
      <Loaded query={query}>
        {(request) =>
          request && (
            <Alert
              type="info"
              showIcon
              title={describeUnhandled(request)}
              description={<pre>{request.paths.join('\n')}</pre>}
            />
          )
        }
      </Loaded>
    </main>
  );
}
