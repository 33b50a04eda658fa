// Turning a failure's error code into the message shown to the user.
import { hasMessage, translate } from '../i18n'

/** The message `errors.<code>`, or `errors.unknown` when the catalogue has no such key. */
export function errorText(code: string): string {
  const key = `errors.${code}`
  return translate(hasMessage(key) ? key : 'errors.unknown')
}

/**
 * Like errorText, with the detail after the first ":" shown in parentheses: in the user's
 * language where `errorDetails.<code>.<detail>` names it (a fixed reason word), else as sent.
 */
export function errorTextWithDetail(text: string): string {
  const colon = text.indexOf(':')
  const code = colon < 0 ? text : text.slice(0, colon)
  const detail = colon < 0 ? '' : text.slice(colon + 1).trim()
  const message = errorText(code)
  if (!detail) return message
  const reason = `errorDetails.${code}.${detail}`
  return `${message} (${/^\w+$/.test(detail) && hasMessage(reason) ? translate(reason) : detail})`
}
