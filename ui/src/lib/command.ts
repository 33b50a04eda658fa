// The one way the front end reaches the core: a named command with one object of
// camelCase arguments, carried by the desktop shell's script message handler.
//
// Wire form: the page posts the text `<name>\n<arguments as JSON>`; the shell answers
// `{ ok: <result> }` or `{ error: <text> }`. Anything else is a failure of the platform.

interface BridgeHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, BridgeHandler | undefined> }
  }
}

const HANDLER = 'tarvo'

type Answer = { ok: unknown } | { error: unknown }

function isAnswer(value: unknown): value is Answer {
  return typeof value === 'object' && value !== null && ('ok' in value || 'error' in value)
}

/** Runs a command of the core. Resolves with its JSON result; rejects with the error
 *  text (an error code, possibly followed by ":" and a detail) when the command fails. */
export async function callCommand<T = unknown>(name: string, args: object = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[HANDLER]
  if (!handler) throw new Error('the desktop shell is not available')
  const answer = await handler.postMessage(`${name}\n${JSON.stringify(args)}`)
  if (!isAnswer(answer)) throw new Error('malformed answer from the desktop shell')
  if ('error' in answer) {
    // A command failure is a text by contract; a failure of another kind stays as it is.
    throw answer.error
  }
  return answer.ok as T
}

/** The error code of a failure: a text stays as it is, anything else is "unknown". */
export function toErrorCode(failure: unknown): string {
  return typeof failure === 'string' ? failure : 'unknown'
}
