// The one way the front end reaches the core: a named command with one object of
// camelCase arguments, carried by the desktop shell's script message handler.
//
// Wire form: the page posts the text `<name>\n<arguments as JSON>`; the shell answers the JSON
// text of `{ ok: <result> }`, `{ bytes: <base64> }` for a command that answers raw bytes, or
// `{ error: <text> }`, which is parsed here: in the page, a large answer costs the window's own
// thread nothing. A long text comes in parts: the shell answers `{ parts: { id, count } }` and
// hands over each part on `shell:answer_part` ({ id, index }); the parts joined in order are the
// text. (A scripted bridge in tests may hand the object itself.) Anything else is a failure of
// the platform.

import type { CommandResults } from '../generated/command_results'
import type { CommandArgs, CommandName } from '../generated/commands'

interface BridgeHandler {
  postMessage(message: string): Promise<unknown>  // the answer's JSON text
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, BridgeHandler | undefined> }
  }
}

const HANDLER = 'tarvo'

type Answer = { ok: unknown } | { bytes: string } | { error: unknown }

function isAnswer(value: unknown): value is Answer {
  if (typeof value !== 'object' || value === null) return false
  return 'ok' in value || 'error' in value || ('bytes' in value && typeof value.bytes === 'string')
}

function parseAnswer(raw: unknown): unknown {
  if (typeof raw !== 'string') return raw
  try {
    return JSON.parse(raw)
  } catch {
    return undefined
  }
}

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

/** The arguments of a command: optional for a command whose arguments may all be left out. */
type ArgsOf<N extends CommandName> = {} extends CommandArgs[N] ? [args?: CommandArgs[N]] : [args: CommandArgs[N]]

/** Runs a command of the core (only names of the catalogue, with their arguments). Resolves
 *  with its result as the catalogue declares it (a Uint8Array for a command that answers raw
 *  bytes); rejects with the error text (an error code, possibly followed by ":" and a detail)
 *  when the command fails. */
export function callCommand<N extends CommandName>(name: N, ...rest: ArgsOf<N>): Promise<CommandResults[N]> {
  return post<CommandResults[N]>(name, rest[0] ?? {})
}

/** Runs one of the desktop shell's own services ("shell:" names), which the catalogue of the
 *  core does not list; same transport and answers as `callCommand`. */
export function callShell<T = unknown>(name: `shell:${string}`, args: object = {}): Promise<T> {
  return post<T>(name, args)
}

interface PartsNotice {
  parts: { id: number; count: number }
}

function partsNotice(raw: unknown): PartsNotice | null {
  if (typeof raw !== 'string' || !raw.startsWith('{"parts":')) return null
  const notice = parseAnswer(raw) as PartsNotice | undefined
  const parts = notice?.parts
  return parts && Number.isInteger(parts.id) && Number.isInteger(parts.count) ? notice! : null
}

async function joinParts(handler: BridgeHandler, { parts }: PartsNotice): Promise<string> {
  const texts: string[] = []
  for (let index = 0; index < parts.count; index++) {
    const part = await handler.postMessage(`shell:answer_part\n${JSON.stringify({ id: parts.id, index })}`)
    if (typeof part !== 'string') throw new Error('malformed answer part from the desktop shell')
    texts.push(part)
  }
  return texts.join('')
}

// The shell answers in the order asked; an answer in parts takes a few more round trips, and an
// answer that came after it waits until it is whole, so that none overtakes it.
let asked = 0
const joining = new Map<number, Promise<unknown>>()

async function answerOf(handler: BridgeHandler, message: string): Promise<unknown> {
  const mine = asked++
  const raw = await handler.postMessage(message)
  const earlier = [...joining].filter(([at]) => at < mine).map(([, whole]) => whole)
  const notice = partsNotice(raw)
  if (!notice) {
    if (earlier.length > 0) await Promise.allSettled(earlier)
    return raw
  }
  const whole = joinParts(handler, notice)
  joining.set(mine, whole)
  try {
    await Promise.allSettled(earlier)
    return await whole
  } finally {
    joining.delete(mine)
  }
}

async function post<T>(name: string, args: object): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[HANDLER]
  if (!handler) throw new Error('the desktop shell is not available')
  const answer = parseAnswer(await answerOf(handler, `${name}\n${JSON.stringify(args)}`))
  if (!isAnswer(answer)) throw new Error('malformed answer from the desktop shell')
  if ('error' in answer) {
    // A command failure is a text by contract; a failure of another kind stays as it is.
    throw answer.error
  }
  if ('bytes' in answer) return decodeBase64(answer.bytes) as T
  return answer.ok as T
}

/** The error code of a failure: a text stays as it is, anything else is "unknown". */
export function toErrorCode(failure: unknown): string {
  return typeof failure === 'string' ? failure : 'unknown'
}
