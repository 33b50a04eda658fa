// The import wizard's file rows: what each file's facts propose (route, title, the document it
// would replace) and the small texts built from them. Plain functions, so the wizard stays
// a view over them.
import type { ImportFileInfo } from '../../generated/command_results'
export type { ImportFileInfo } from '../../generated/command_results'

export type ImportFormat = 'docx' | 'html' | 'md' | 'txt'
export type ImportRoute = 'convert' | 'adopt'
export type ImportStatus = 'ready' | 'adopting' | 'done' | 'failed'
export const IMPORT_DOC_TYPES = ['POL', 'PRO', 'SPEC', 'REC'] as const
export type ImportDocType = (typeof IMPORT_DOC_TYPES)[number]

export type ConversionNoteKind =
  | 'converter'
  | 'imageSkipped'
  | 'imagesDropped'
  | 'mergedCells'
  | 'encoding'
  | 'frontmatter'

export interface ConversionNote {
  kind: ConversionNoteKind
  detail?: string
}

export interface ImportRow {
  path: string
  name: string
  size: number
  sha256: string | null
  route: ImportRoute
  docType: ImportDocType
  title: string
  legacyId: string
  supersedes: string | null
  status: ImportStatus
  docId: string | null
  error: string | null
  notes: ConversionNote[]
  tooLarge: boolean
  large: boolean
}

/** The fewest facts of a released-document row that the replacement proposal reads. */
export interface ReleasedRow {
  doc_id: string | null
  status: string | null
  supersedes?: string | null
  imported_sha256?: unknown
}

/** Neither route takes a file above 25 MiB. */
export const IMPORT_LIMIT = 26_214_400
/** Above 2 MiB a file is flagged, and still imported. */
export const LARGE_FILE = 2_097_152

const FORMATS: Record<string, ImportFormat> = {
  docx: 'docx',
  html: 'html',
  htm: 'html',
  md: 'md',
  markdown: 'md',
  txt: 'txt',
}

/** The format a file converts from, by its extension; null when it is adopted. */
export function importFormat(name: string): ImportFormat | null {
  const dot = name.lastIndexOf('.')
  if (dot <= 0) return null
  return FORMATS[name.slice(dot + 1).toLowerCase()] ?? null
}

/** A readable title from a file name: extension off, separators and runs of space as one. */
export function titleFromFileName(name: string): string {
  const title = name
    .replace(/\.[^.]*$/, '')
    .replace(/[_.-]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
  return title === '' ? name : title
}

/** The released document that came from exactly this file before and is not yet replaced. */
export function replacedDocument(sha256: string | null | undefined, documents: readonly ReleasedRow[]): string | null {
  if (!sha256) return null
  const superseded = new Set<string>()
  for (const row of documents) {
    const text = row.supersedes?.trim()
    if (row.status === 'released' && text) superseded.add(text.split(/\s/)[0])
  }
  const match = documents.find(
    (row) => row.doc_id !== null && row.imported_sha256 === sha256 && !superseded.has(row.doc_id),
  )
  return match?.doc_id ?? null
}

export function newRow(file: ImportFileInfo, documents: readonly ReleasedRow[]): ImportRow {
  const sha256 = file.sha256 ?? null
  return {
    path: file.path,
    name: file.name,
    size: file.size,
    sha256,
    route: importFormat(file.name) ? 'convert' : 'adopt',
    docType: 'PRO',
    title: titleFromFileName(file.name),
    legacyId: '',
    supersedes: replacedDocument(sha256, documents),
    status: 'ready',
    docId: null,
    error: null,
    notes: [],
    tooLarge: file.size > IMPORT_LIMIT,
    large: file.size > LARGE_FILE && file.size <= IMPORT_LIMIT,
  }
}

/** The rows with the answered files appended, a path already listed left out. */
export function addFiles(rows: readonly ImportRow[], files: readonly ImportFileInfo[], documents: readonly ReleasedRow[]): ImportRow[] {
  const next = [...rows]
  const known = new Set(rows.map((row) => row.path))
  for (const file of files) {
    if (known.has(file.path)) continue
    known.add(file.path)
    next.push(newRow(file, documents))
  }
  return next
}

export function isImportable(row: ImportRow): boolean {
  return !row.tooLarge && row.status !== 'done' && row.title.trim() !== ''
}

/** A size as people read it; the same units in every language. */
export function formatFileSize(bytes: number): string {
  if (bytes < 1_048_576) return `${Math.max(1, Math.round(bytes / 1024))} KB`
  return `${(bytes / 1_048_576).toFixed(1)} MB`
}

/** The body of the cover document that stands for an adopted file. */
export function coverBody(title: string, intro: string, attachmentLabel: string): string {
  return `# ${title}\n\n${intro}\n\n**${attachmentLabel}:** {{attachment}}\n`
}
