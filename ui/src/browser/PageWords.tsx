import { withoutDirectionMarks } from './titles';

/**
 * A page's own words (its title, a file name it chose, a site's name) where an address or a site stands beside them:
 * set apart in a run of their own direction, so that nothing in them turns the address around or runs into it.
 */
export function PageWords({ text, className }: { text: string; className?: string }) {
  return (
    <bdi dir="auto" className={className}>
      {withoutDirectionMarks(text)}
    </bdi>
  );
}
