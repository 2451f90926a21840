import { windowLabel } from '../api';
import { BrowserArea } from './BrowserArea';

/** The main window's browser, among its pages. */
export default function BrowserPage() {
  return <BrowserArea label={windowLabel()} />;
}
