// A new record draft with its first body: `new_document`, then `save_document` with the
// body, clauses and facts. A failure stops there; the draft that `new_document` made stays.
import { currentLocale } from '../i18n'
import { callCommand } from './command'
import { todayIso } from './dates'
import type { RecordFacts } from '../generated/command_results'

export interface RecordDraft {
  title: string
  body: string
  addresses: string[]
  facts: RecordFacts | null
}

export async function writeRecordDraft(path: string, record: RecordDraft): Promise<{ doc_id: string; path: string; branch: string }> {
  const facts = record.facts ? { facts: record.facts } : {}
  const created = await callCommand('new_document', {
    path,
    docType: 'REC',
    title: record.title,
    created: todayIso(),
    supersedes: null,
    template: null,
    locale: currentLocale(),
    ...facts,
  })
  await callCommand('save_document', { repoPath: path, docPath: created.path, body: record.body, addresses: record.addresses, ...facts })
  return created
}
