// The line forms inside record sections: action lines and the participants paragraph.
import { DOT_SEP, EM_SEP } from './text'

export interface ActionLine {
  what: string
  owner: string
  due: string
  done: boolean
}

const ACTION_LINE = /^- (?:\[( |x|X)\] )?\*\*(.+?)\*\*(?: — (.+?)(?: · (.+))?)?$/
const ISO_DATE = /^\d{4}-\d{2}-\d{2}$/

export function composeActionLines(actions: readonly ActionLine[]): string {
  const lines: string[] = []
  for (const action of actions) {
    const what = action.what.trim()
    if (what === '') continue
    const owner = action.owner.trim()
    const due = action.due.trim()
    const side = owner && due ? owner + DOT_SEP + due : owner || due
    lines.push(`- [${action.done ? 'x' : ' '}] **${what}**${side ? EM_SEP + side : ''}`)
  }
  return lines.join('\n')
}

/** The actions of a section, or null when any line with content is not an action line. */
export function parseActionLines(text: string): ActionLine[] | null {
  if (text.trim() === '') return []
  const actions: ActionLine[] = []
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue
    const m = ACTION_LINE.exec(line)
    if (!m) return null
    const box = m[1]
    let owner = ''
    let due = ''
    if (m[4] !== undefined) {
      owner = m[3] ?? ''
      due = m[4]
    } else if (m[3] !== undefined) {
      if (ISO_DATE.test(m[3])) due = m[3]
      else owner = m[3]
    }
    actions.push({ what: m[2], owner, due, done: box === 'x' || box === 'X' })
  }
  return actions
}

export function joinParticipants(selected: readonly string[], extra: string): string {
  const parts: string[] = []
  if (selected.length > 0) parts.push(selected.join(', '))
  const rest = extra.trim()
  if (rest !== '') parts.push(rest)
  return parts.join('\n\n')
}

export function splitParticipants(
  text: string,
  signerNames: readonly string[],
): { selected: string[]; extra: string } {
  const whole = text.trim()
  if (whole === '') return { selected: [], extra: '' }
  const [first, ...rest] = whole.split(/\n{2,}/)
  const names = first
    .split(',')
    .map((name) => name.trim())
    .filter((name) => name !== '')
  if (names.length > 0 && names.every((name) => signerNames.includes(name))) {
    return { selected: names, extra: rest.join('\n\n').trim() }
  }
  return { selected: [], extra: whole }
}
