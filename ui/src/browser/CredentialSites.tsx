import { Button, Flex, Tooltip } from 'antd';
import { credentialSites } from '../api';
import { useQuery } from '../frame/hooks';
import { FavoriteIcon } from './FavoritesBar';

/** The sites whose passwords the vault keeps, each opening its address; nothing while the app is locked. */
export function CredentialSites({ onOpen }: { onOpen: (url: string) => void }) {
  const sites = useQuery(credentialSites.list);
  const found = sites.data?.sites ?? [];
  if (!found.length) return null;
  return (
    <Flex wrap gap={8} justify="center" className="credential-sites" aria-label="保存了密码的网站">
      {found.map((site) => (
        <Tooltip key={site.domain} title={site.names.join('、')}>
          <Button icon={<FavoriteIcon url={site.open_url} />} onClick={() => onOpen(site.open_url)}>
            {site.domain}
            {site.account_count > 1 && <span className="note">（{site.account_count}）</span>}
          </Button>
        </Tooltip>
      ))}
    </Flex>
  );
}
