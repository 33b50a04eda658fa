// The corrective-action layout: source lines, the composer and the reader. Stages are
// written in a fixed order and only once they have text.
import type { Locale } from '../../i18n'
import { docLabel } from '../labels'
import { fillPlaceholders, headingIndex, hintLine, joinBlocks, recordMessage, sectionText, type HeadingEntry } from './text'

export const CAPA_STAGES = ['what', 'correction', 'rootCause', 'actions', 'effectiveness', 'closure'] as const
export type CapaStage = (typeof CAPA_STAGES)[number]

export interface CapaRecord {
  locale: Locale
  title: string
  source: string[]
  stages: Record<CapaStage, string>
}

export interface CapaReference {
  docId: string
  title?: string | null
}

let stageIndex: Map<string, HeadingEntry<CapaStage>> | undefined

const emptyStages = (): Record<CapaStage, string> =>
  Object.fromEntries(CAPA_STAGES.map((stage) => [stage, ''])) as Record<CapaStage, string>

export function capaSourceLines(locale: Locale, refs: readonly CapaReference[]): string[] {
  const pattern = recordMessage(locale, 'capa.sourcePattern') ?? 'Raised from {ref}'
  return refs.map((ref) => fillPlaceholders(pattern, { ref: docLabel(ref.docId, ref.title) }))
}

export function newCapaRecord(locale: Locale, title: string, refs: readonly CapaReference[]): CapaRecord {
  return { locale, title, source: capaSourceLines(locale, refs), stages: emptyStages() }
}

export function composeCapa(record: CapaRecord): string {
  const heading = (stage: CapaStage) => `## ${recordMessage(record.locale, `capa.section.${stage}`) ?? stage}`
  const blocks = [`# ${record.title}`, heading('what')]
  if (record.source.length > 0) blocks.push(record.source.map((line) => `- ${line}`).join('\n'))
  blocks.push(record.stages.what.trim() || hintLine(recordMessage(record.locale, 'capa.hint.what') ?? ''))
  for (const stage of CAPA_STAGES.slice(1)) {
    const text = record.stages[stage].trim()
    if (text !== '') blocks.push(heading(stage), text)
  }
  return joinBlocks(blocks)
}

export function parseCapa(body: string): CapaRecord | null {
  stageIndex ??= headingIndex('capa.section', CAPA_STAGES)
  let title = ''
  let locale: Locale | null = null
  const source: string[] = []
  const stages = emptyStages()
  let stage: CapaStage | null = null
  let whatSeen = false
  const section = sectionText()

  const close = () => {
    const text = section.take()
    if (stage) stages[stage] = text
  }

  for (const line of body.split('\n')) {
    if (line.startsWith('# ')) {
      title = line.slice(2).trim()
    } else if (line.startsWith('## ')) {
      close()
      const entry = stageIndex.get(line.slice(3).trim())
      if (!entry) return null
      locale ??= entry.locale
      stage = entry.key
      if (stage === 'what') whatSeen = true
    } else if (stage === 'what' && section.opensList(line)) {
      source.push(line.slice(2))
    } else {
      section.add(line)
    }
  }
  close()
  if (locale === null || !whatSeen) return null
  return { locale, title, source, stages }
}
