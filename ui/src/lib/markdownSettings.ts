// The one set of Markdown serialiser settings (remark-stringify options). The editor writes
// every body with them and the import converter writes converted files with them, so a body
// reads the same whichever way it came in. The GitHub-flavoured extensions keep their own
// defaults.
export const MARKDOWN_SETTINGS = {
  bullet: '-',
  bulletOther: '*',
  bulletOrdered: '.',
  emphasis: '_',
  strong: '*',
  fence: '`',
  fences: true,
  rule: '-',
  ruleRepetition: 3,
  listItemIndent: 'one',
  incrementListMarker: true,
  resourceLink: true,
  tightDefinitions: true,
} as const

export type MarkdownSettings = typeof MARKDOWN_SETTINGS
