// Where the cursor stands in a table, taken when the table menu opens.
import type { EditorState } from '@milkdown/kit/prose/state'

export interface TableContext {
  inside: boolean
  header: boolean
  row: number
  col: number
  /** A position inside the table, for the commands that select in it. */
  pos: number
  /** Where the cursor stood. */
  cursor: number
}

export function tableContext(state: EditorState): TableContext {
  const $from = state.selection.$from
  for (let depth = $from.depth; depth > 0; depth--) {
    if ($from.node(depth).type.name !== 'table') continue
    // Below the table: depth + 1 is the row, depth + 2 the cell.
    const row = depth + 1 <= $from.depth ? $from.index(depth) : 0
    const col = depth + 2 <= $from.depth ? $from.index(depth + 1) : 0
    return { inside: true, header: row === 0, row, col, pos: $from.start(depth), cursor: state.selection.from }
  }
  return { inside: false, header: false, row: 0, col: 0, pos: 0, cursor: state.selection.from }
}
