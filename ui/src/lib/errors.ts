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
  const wait = waitText(code, detail)
  if (wait) return wait
  const reason = `errorDetails.${code}.${detail}`
  return `${message} (${/^\w+$/.test(detail) && hasMessage(reason) ? translate(reason) : detail})`
}

/** The message of a refusal that names how long to wait (its detail: whole seconds), in
 *  seconds below two minutes, else in whole minutes rounded up; undefined for any other. */
function waitText(code: string, detail: string): string | undefined {
  if (!/^\d{1,9}$/.test(detail) || !hasMessage(`errorWaits.seconds.${code}`)) return undefined
  const seconds = Number(detail)
  if (seconds < 120) return translate(`errorWaits.seconds.${code}`, {}, seconds)
  return translate(`errorWaits.minutes.${code}`, {}, Math.ceil(seconds / 60))
}
