// Records are written wholly in their own language: title, purpose, evidence, plan, hints and
// source lines come from that language's table, whatever the interface language is, and the
// impartiality line the scheduling dialog confirmed is never left out.
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { setLocale, supportedLocales, translate, type Locale } from '../src/i18n'
import { localeMessages } from '../src/i18n/tables'
import {
  composeAudit,
  composeCapa,
  composeReview,
  newAuditRecord,
  newCapaRecord,
  newReviewRecord,
  recordMessage,
  type ReviewEvidence,
} from '../src/lib/recordFormats'
import { draftSummary, requirement, reviewStatus } from './support/answers'

afterEach(() => setLocale('en'))

const EVIDENCE: ReviewEvidence = {
  readiness: {
    standard: 'iso9001',
    title: 'ISO 9001',
    percent: 50,
    covered: 1,
    applicable: 2,
    requirements: [
      requirement({ clause: '9.2', title: '', summary: '', state: 'missing' }),
      requirement({ clause: '8.3', title: '', summary: '', state: 'na' }),
    ],
  },
  documents: [],
  drafts: [draftSummary({ doc_id: 'REC-004', title: null, branch: 'wip/REC-004', remote: false, author: null })],
  activity: [{ doc_id: 'PRO-002', version: '1.0', signed_at: Date.parse('2026-02-01T00:00:00Z') / 1000 }],
  mr: reviewStatus({ cadence_months: 12, overdue: false, last_review: { doc_id: 'REC-001', version: '1.0', approved_at: '2026-01-15', path: 'REC-001.md' } }),
  today: '2026-03-10',
}

// The three records as the wizards start them, with the texts the dialogs suggest.
async function newRecords(locale: Locale): Promise<string[]> {
  await setLocale(locale)
  const title = translate('mr.recordTitle', { year: 2026 })
  const purpose = translate('mr.purposeText', { company: 'Brightwater Tools' })
  const auditTitle = translate('aud.recordTitle', { process: 'Sales', year: '2026' })
  await setLocale('en')
  return [
    composeReview(newReviewRecord(locale, title, purpose, EVIDENCE)),
    composeAudit(newAuditRecord(locale, auditTitle, '2026-04-02', 'Sales', 'Ben Approver')),
    composeCapa(newCapaRecord(locale, 'Late deliveries', [{ docId: 'AUD-001' }])),
  ]
}

const lines = (body: string): string[] => body.split('\n').filter((line) => line.trim() !== '')

describe.each(supportedLocales.filter((code) => code !== 'en'))('a new %s record', (locale) => {
  let english: string[] = []
  let own: string[] = []
  beforeAll(async () => {
    english = await newRecords('en')
    own = await newRecords(locale)
  })

  it('shares no line of text with the English record', () => {
    own.forEach((body, i) => {
      const englishLines = new Set(lines(english[i]))
      // The CAPA title is the user's own text; "Auditor" is the same word in some languages.
      const same = new Set(['# Late deliveries'])
      if (recordMessage(locale, 'aud.plan.auditor') === 'Auditor: {name}') same.add('- Auditor: Ben Approver')
      const shared = lines(body).filter((line) => englishLines.has(line) && !same.has(line))
      expect(shared, `${locale} record ${i}`).toEqual([])
    })
  })

  it('leaves no hint line empty and states the impartiality line', () => {
    for (const body of own) expect(body).not.toMatch(/^> ✎ ?$/m)
    const impartial = recordMessage(locale, 'aud.plan.impartial')
    expect(impartial).toBeTruthy()
    expect(own[1]).toContain(`\n- ${impartial}\n`)
  })

  it('takes the gathered evidence from the record language, not the interface language', () => {
    setLocale('en')
    const status = newReviewRecord(locale, 'T', 'P', EVIDENCE).rows.find((row) => row.key === 'status')!.auto
    const table = localeMessages(locale) as { mr: { auto: Record<string, string> } }
    expect(status[0]).toBe(table.mr.auto.readiness.replace('{percent}', '50').replace('{covered}', '1').replace('{applicable}', '2'))
    expect(status.at(-1)).toBe(table.mr.auto.releases.replace('{refs}', 'PRO-002 v1.0'))
  })
})
