// The one set of Markdown serialiser settings of the front end. The editor
// writes every body with them and the import converter writes converted files
// with them, so an imported draft opened in the editor is not re-written on its
// first save. The object is plain data (no import of the serialiser), so that it
// fits remark-stringify's options in every copy of the library that bundles it.

export interface MarkdownSettings {
  readonly bullet: '-'
  readonly bulletOther: '*'
  readonly bulletOrdered: '.'
  readonly emphasis: '_'
  readonly strong: '*'
  readonly fence: '`'
  readonly fences: true
  readonly rule: '-'
  readonly ruleRepetition: 3
  readonly listItemIndent: 'one'
  readonly incrementListMarker: true
  readonly resourceLink: true
  readonly tightDefinitions: true
}

export const MARKDOWN_SETTINGS: MarkdownSettings = Object.freeze({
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
})
