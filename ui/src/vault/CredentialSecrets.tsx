import { credentials, type Credential } from '../api';
import { useQuery } from '../frame/hooks';
import { Loaded, Row } from '../frame/Page';
import { useReveal } from '../lock/RevealPrompt';
import { CopyButton, SecretText } from '../lock/SecretText';
import { OneTimeCode } from './OneTimeCode';
import { secretAt, secretsOf } from './value';

const CURRENT_CODE = '$totp_code';

/** Each secret of a credential, masked until the person asks for it. */
export function CredentialSecrets({ credential: { id, name, kind, updated_at } }: { credential: Credential }) {
  const view = useQuery(() => credentials.editView(name), [name, updated_at]);
  const withReveal = useReveal();
  return (
    <Loaded query={view}>
      {(shown) => (
        <div key={updated_at}>
          {secretsOf(kind, shown).map(({ path, label }) => (
            <Row key={path} title={label}>
              <SecretText
                reveal={async () => secretAt(await credentials.reveal(name), path)}
                copy={() => credentials.copySecret(name, path)}
              />
            </Row>
          ))}
          {kind === 'generic_password' && shown.secrets_set.includes('totp_secret') && (
            <Row title="当前验证码">
              <OneTimeCode id={id} />
              <CopyButton copy={() => withReveal(() => credentials.copySecret(name, CURRENT_CODE))} />
            </Row>
          )}
        </div>
      )}
    </Loaded>
  );
}
