// The guidance marks of a body (hint lines and "{{" gaps). Apart from the record layouts,
// since the shell counts them without needing any language's texts.

export const HINT_PREFIX = '> ✎'

/** Whether a line is a hint (guidance) line: the prefix after leading white space. */
export function isHintLine(line: string): boolean {
  return line.trimStart().startsWith(HINT_PREFIX)
}

/** The guidance count of a body: hint lines plus every "{{". */
export function guidanceCount(body: string): number {
  const hints = body.split('\n').filter(isHintLine).length
  const braces = body.split('{{').length - 1
  return hints + braces
}
