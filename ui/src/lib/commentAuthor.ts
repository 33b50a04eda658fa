// A comment's author as the views show it: a name that the comment's signature and history do
// not prove is shown as a claim, never as if it were proven.
import { translate } from '../i18n'

// A proven author is named with the e-mail of the roster entry that proves them, where it has one.
export function commentAuthor(entry: { author: string; author_verified?: boolean; author_email?: string | null }): string {
  if (entry.author_verified !== true) return translate('comments.unverifiedAuthor', { name: entry.author })
  return entry.author_email ? `${entry.author} <${entry.author_email}>` : entry.author
}
