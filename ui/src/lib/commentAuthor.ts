// A comment's author as the views show it: a name that the comment's signature and history do
// not prove is shown as a claim, never as if it were proven.
import { translate } from '../i18n'

export function commentAuthor(entry: { author: string; author_verified?: boolean }): string {
  return entry.author_verified === true ? entry.author : translate('comments.unverifiedAuthor', { name: entry.author })
}
