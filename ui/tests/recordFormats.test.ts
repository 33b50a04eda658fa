// The record layouts: bodies written in any of the five languages read back into their form
// and compose to the same text; bodies that do not follow the layout are refused.
import { describe, expect, it } from 'vitest'
import binding from './fixtures/binding-headings.json'
import { localeMessages } from '../src/i18n/tables'
import {
  AUDIT_SECTIONS,
  CAPA_STAGES,
  REVIEW_INPUTS,
  composeActionLines,
  composeAudit,
  composeCapa,
  composeFindings,
  composeReview,
  guidanceCount,
  joinParticipants,
  newAuditRecord,
  newCapaRecord,
  newReviewRecord,
  parseActionLines,
  parseAudit,
  parseCapa,
  parseFindings,
  parseReview,
  recordKind,
  splitParticipants,
  type ReviewEvidence,
} from '../src/lib/recordFormats'
import { documentSummary, draftSummary, requirement, reviewStatus } from './support/answers'

type Lang = 'en' | 'de' | 'fr' | 'it' | 'es'
const LANGS: Lang[] = ['en', 'de', 'fr', 'it', 'es']
const heading = (key: string, lang: Lang): string => (binding as Record<string, Record<Lang, string>>)[key][lang]

// Bodies built by hand from the binding headings, every section filled, as the composers lay
// them out: the reader must take them and the composer must give the same bytes back.
function reviewBody(lang: Lang): string {
  const blocks = [
    '# Management review 2026',
    `## ${heading('mr.section.purpose', lang)}`,
    'Why we meet.',
    `## ${heading('mr.section.review', lang)} — 2026-03-10`,
  ]
  for (const key of REVIEW_INPUTS) {
    blocks.push(`### ${heading(`mr.section.${key}`, lang)}`)
    if (key === 'status') blocks.push('- Readiness: 80 %\n- No drafts in progress.')
    blocks.push(key === 'participants' ? 'Ana Admin, Ben Approver\n\nGuests: the auditor' : `Outcome of ${key}.\n\n**Inner** paragraph.`)
  }
  blocks.push(`## ${heading('mr.section.decisions', lang)}`, '- [ ] **Train staff** — Ana Admin · 2026-06-01\n- [x] **Fix the form**')
  blocks.push(`## ${heading('mr.section.retention', lang)}`, 'Kept for 5 years.')
  return blocks.join('\n\n') + '\n'
}

function auditBody(lang: Lang): string {
  const blocks = [
    '# Internal audit — Sales 2026',
    `## ${heading('aud.section.audit', lang)} — 2026-04-02`,
    '- Process: Sales\n- Auditor: Ben Approver',
  ]
  for (const key of AUDIT_SECTIONS) {
    blocks.push(`## ${heading(`aud.section.${key}`, lang)}`)
    blocks.push(
      key === 'findings'
        ? `- **${heading('aud.severity.minor', lang)}** — Form F-3 unsigned\n- **${heading('aud.severity.major', lang)}** — No training records`
        : `Text of ${key}\n### an inner heading stays text`,
    )
  }
  return blocks.join('\n\n') + '\n'
}

function capaBody(lang: Lang): string {
  const blocks = ['# Late deliveries', `## ${heading('capa.section.what', lang)}`, '- Raised from AUD-001 — Sales audit', 'Three late deliveries.']
  for (const key of CAPA_STAGES.slice(1)) blocks.push(`## ${heading(`capa.section.${key}`, lang)}`, `Text of ${key}.`)
  return blocks.join('\n\n') + '\n'
}

describe('record bodies round-trip in every language', () => {
  it.each(LANGS)('%s', (lang) => {
    const review = parseReview(reviewBody(lang))
    expect(review?.locale).toBe(lang)
    expect(review?.rows.map((r) => r.key)).toEqual([...REVIEW_INPUTS])
    expect(review?.rows.find((r) => r.key === 'status')?.auto).toEqual(['Readiness: 80 %', 'No drafts in progress.'])
    expect(composeReview(review!)).toBe(reviewBody(lang))

    const audit = parseAudit(auditBody(lang))
    expect(audit).toMatchObject({ locale: lang, date: '2026-04-02', plan: ['Process: Sales', 'Auditor: Ben Approver'] })
    expect(parseFindings(audit!.rows[2].manual)).toEqual([
      { severity: 'minor', text: 'Form F-3 unsigned' },
      { severity: 'major', text: 'No training records' },
    ])
    expect(composeAudit(audit!)).toBe(auditBody(lang))

    const capa = parseCapa(capaBody(lang))
    expect(capa?.locale).toBe(lang)
    expect(capa?.source).toEqual(['Raised from AUD-001 — Sales audit'])
    expect(composeCapa(capa!)).toBe(capaBody(lang))
  })
})

const EVIDENCE: ReviewEvidence = {
  readiness: {
    standard: 'iso9001',
    title: 'ISO 9001',
    percent: 50,
    covered: 1,
    applicable: 2,
    requirements: [
      requirement({ clause: '9.1', title: '', summary: '', state: 'covered' }),
      requirement({ clause: '9.2', title: '', summary: '', state: 'missing' }),
      requirement({ clause: '8.3', title: '', summary: '', state: 'na' }),
    ],
  },
  documents: [
    documentSummary({ doc_id: 'PRO-001', doc_type: 'PRO', title: 'Complaints', status: 'released', version: '1.0', supersedes: null, path: 'PRO-001.md', addresses: ['8.7', '10.2', '9.1'], process: null, relates_to: [], next_review: '2026-01-01' }),
    documentSummary({ doc_id: 'PRO-002', doc_type: 'PRO', title: null, status: 'released', version: '1.0', supersedes: null, path: 'PRO-002.md', addresses: ['9.2'], process: null, relates_to: [] }),
  ],
  drafts: [draftSummary({ doc_id: 'REC-004', title: null, branch: 'wip/REC-004', remote: false, author: null })],
  activity: [
    { doc_id: 'PRO-002', version: '1.0', signed_at: Date.parse('2026-02-01T00:00:00Z') / 1000 },
    { doc_id: 'PRO-001', version: '1.0', signed_at: Date.parse('2026-01-31T23:59:59Z') / 1000 },
  ],
  mr: null,
  today: '2026-03-10',
}

describe('a new record', () => {
  it('review: evidence per input, hint lines for every empty section, readable again', () => {
    const withLast = {
      ...EVIDENCE,
      mr: reviewStatus({ cadence_months: 12, overdue: false, last_review: { doc_id: 'REC-001', version: '1.0', approved_at: '2026-02-01', path: 'REC-001.md' } }),
    }
    const fresh = newReviewRecord('en', 'Management review 2026', 'Why.', withLast)
    const auto = Object.fromEntries(fresh.rows.map((r) => [r.key, r.auto]))
    expect(auto.previous).toEqual(['Previous review: REC-001 v1.0 — approved 2026-02-01'])
    expect(auto.status).toEqual([
      'Readiness: 50 % (1 of 2 applicable requirements covered by released documents)',
      'Open gaps: 1 (clauses 9.2)',
      'Not applicable with justification: clauses 8.3',
      'Past their review date: PRO-001 — Complaints',
      'Drafts in progress: REC-004',
      // released on the approval day counts, the second before midnight does not
      'Released since the last review: PRO-002 v1.0',
    ])
    expect(auto.satisfaction).toEqual(['PRO-001 — Complaints'])
    expect(auto.audits).toEqual(['PRO-002'])
    expect(auto.nonconformities).toEqual(['PRO-001 — Complaints'])
    expect(auto.changes).toEqual([])
    const body = composeReview(fresh)
    // twelve inputs, decisions and retention are open
    expect(guidanceCount(body)).toBe(14)
    expect(body).toContain('## Review — 2026-03-10\n\n### Date and participants\n\n> ✎ Say when the review took place')
    expect(composeReview(parseReview(body)!)).toBe(body)
  })

  it('review without a previous one or readiness: everything released so far', () => {
    const fresh = newReviewRecord('en', 'T', '', { ...EVIDENCE, readiness: null })
    const status = fresh.rows.find((r) => r.key === 'status')!.auto
    expect(status[0]).toBe('Past their review date: PRO-001 — Complaints')
    expect(status.at(-1)).toBe('Released so far: PRO-002 v1.0, PRO-001 v1.0')
    expect(fresh.rows.find((r) => r.key === 'previous')!.auto).toEqual(['No previous management review on record.'])
    const none = newReviewRecord('en', 'T', '', { ...EVIDENCE, activity: [] })
    expect(none.rows.find((r) => r.key === 'status')!.auto.at(-1)).toBe('Nothing released since the last review.')
  })

  it('audit: the exact layout with plan, impartiality and hints', () => {
    const body = composeAudit(newAuditRecord('en', 'Internal audit — Sales 2026', '2026-04-02', 'Sales', 'Ben'))
    expect(body).toBe(
      '# Internal audit — Sales 2026\n\n## Internal audit — 2026-04-02\n\n' +
        '- Process: Sales\n- Auditor: Ben\n- Impartiality: the auditor does not audit their own work (ISO 9.2).\n\n' +
        '## What was looked at\n\n> ✎ Who was spoken to, what was watched or sampled, which documents and records were checked.\n\n' +
        '## What works well\n\n> ✎ Note what is in order — an audit is not only about finding problems.\n\n' +
        '## Findings\n\n> ✎ Deviations from your own rules or the standard, with evidence. Raise a corrective action for every nonconformity.\n\n' +
        '## Follow-up\n\n> ✎ The agreed corrections and corrective actions — what, who, by when.\n\n' +
        '## Reported to\n\n> ✎ Who received the results — they are an input to the management review.\n\n' +
        '## Retention\n\n> ✎ How long audit records are kept and where — two full certification cycles (six years) are common.\n',
    )
    expect(composeAudit(parseAudit(body)!)).toBe(body)
  })

  it('CAPA: title, what heading, source line and hint; stages appear once written, in order', () => {
    const record = newCapaRecord('en', 'Late deliveries', [{ docId: 'AUD-001', title: 'Sales audit' }])
    const body = composeCapa(record)
    expect(body).toBe(
      '# Late deliveries\n\n## What happened\n\n- Raised from AUD-001 — Sales audit\n\n' +
        '> ✎ Describe the nonconformity or complaint: what happened, where it surfaced, any reference.\n',
    )
    expect(guidanceCount(body)).toBe(1)
    record.stages.rootCause = ' No check. '
    expect(composeCapa(record)).toBe(
      '# Late deliveries\n\n## What happened\n\n- Raised from AUD-001 — Sales audit\n\n' +
        '> ✎ Describe the nonconformity or complaint: what happened, where it surfaced, any reference.\n\n' +
        '## Root cause\n\nNo check.\n',
    )
    record.stages.rootCause = ''
    expect(composeCapa(record)).toBe(body)
    expect(composeCapa(newCapaRecord('en', 'X', []))).not.toContain('Raised from')
  })
})

describe('bodies the readers refuse', () => {
  const review = reviewBody('en')
  const audit = auditBody('en')
  const capa = capaBody('en')
  it.each([
    ['review: no recognised heading', parseReview, 'Just text\n'],
    ['review: an added section', parseReview, review.replace('## Retention', '## Extra notes\n\nx\n\n## Retention')],
    ['review: heading differing in case', parseReview, review.replace('## Purpose', '## purpose')],
    ['review: heading with a colon', parseReview, review.replace('## Purpose', '## Purpose:')],
    ['review: review heading without a date', parseReview, review.replace('## Review — 2026-03-10', '## Review')],
    ['review: trailing separator only', parseReview, review.replace('## Review — 2026-03-10', '## Review — ')],
    ['review: input outside the review', parseReview, review.replace('## Retention', '### Quality objectives\n\n## Retention')],
    ['review: unknown input', parseReview, review.replace('### Quality objectives', '### Objectives')],
    ['review: review without inputs', parseReview, '# T\n\n## Purpose\n\nx\n\n## Review — 2026-01-01\n\n## Decisions and actions\n'],
    ['audit: an added section', parseAudit, audit.replace('## Retention', '## Notes\n\nx\n\n## Retention')],
    ['audit: undated audit heading', parseAudit, audit.replace('## Internal audit — 2026-04-02', '## Internal audit')],
    ['CAPA: what missing', parseCapa, capa.replace('## What happened', '## Root cause')],
    ['CAPA: unknown stage', parseCapa, capa.replace('## Closure', '## Lessons')],
  ] as const)('%s', (_name, parse, body) => {
    expect(parse(body)).toBeNull()
  })

  it('findings and actions of another form are free text', () => {
    expect(parseFindings('- **Minor** — ok\nsomething else')).toBeNull()
    expect(parseFindings('- **Severe** — unknown label')).toBeNull()
    // a carriage return at the end makes the line unreadable
    expect(parseFindings('- **Minor** — ok\r')).toBeNull()
    expect(parseActionLines('- [ ] **a**\nfree text')).toBeNull()
    expect(parseActionLines('- [ ] **a** — Ana\r')).toBeNull()
  })
})

describe('sections and line forms', () => {
  it.each([
    ['- [ ] **Train** — Ana · 2026-06-01', { what: 'Train', owner: 'Ana', due: '2026-06-01', done: false }, null],
    ['- [X] **Train**', { what: 'Train', owner: '', due: '', done: true }, '- [x] **Train**'],
    ['- **Train**', { what: 'Train', owner: '', due: '', done: false }, '- [ ] **Train**'],
    ['- [ ] **Train** — 2026-06-01', { what: 'Train', owner: '', due: '2026-06-01', done: false }, null],
    ['- [ ] **Train** — 2026-6-1', { what: 'Train', owner: '2026-6-1', due: '', done: false }, null],
    ['- [ ] **Train** — Ana · Ben · soon', { what: 'Train', owner: 'Ana', due: 'Ben · soon', done: false }, null],
  ])('action line %s', (line, action, written) => {
    expect(parseActionLines(line)).toEqual([action])
    expect(composeActionLines([action])).toBe(written ?? line)
  })

  it('composes actions trimmed, dropping those without text', () => {
    expect(
      composeActionLines([
        { what: ' a ', owner: ' Ana ', due: '', done: false },
        { what: '  ', owner: 'Ben', due: '2026-01-01', done: false },
        { what: 'b', owner: '', due: '2026-01-01', done: true },
      ]),
    ).toBe('- [ ] **a** — Ana\n- [x] **b** — 2026-01-01')
    expect(parseActionLines('  \n')).toEqual([])
  })

  it('participants: chips when every name is a signer, otherwise all extra text', () => {
    const signers = ['Ana Admin', 'Ben Approver']
    expect(splitParticipants('Ana Admin, Ben Approver\n\n\nGuests\n\nAuditor', signers)).toEqual({
      selected: ['Ana Admin', 'Ben Approver'],
      extra: 'Guests\n\nAuditor',
    })
    expect(splitParticipants('Ana Admin, Carl Gone\n\nGuests', signers)).toEqual({
      selected: [],
      extra: 'Ana Admin, Carl Gone\n\nGuests',
    })
    expect(joinParticipants(['Ben Approver', 'Ana Admin'], ' notes ')).toBe('Ben Approver, Ana Admin\n\nnotes')
    expect(joinParticipants([], '')).toBe('')
  })

  it('findings: a label of another language reads, and is written in the record language', () => {
    const findings = parseFindings('- **Geringfügig** — Form unsigned')!
    expect(findings).toEqual([{ severity: 'minor', text: 'Form unsigned' }])
    expect(composeFindings('en', [...findings, { severity: 'major', text: '  ' }])).toBe('- **Minor** — Form unsigned')
  })

  it('a typed hint line is dropped; a hand-typed "- " manual text reads as evidence', () => {
    const body = reviewBody('en').replace('Outcome of changes.', '> ✎ typed by hand\nOutcome of changes.')
    expect(parseReview(body)!.rows[2].manual).toBe('Outcome of changes.\n\n**Inner** paragraph.')
    const listed = reviewBody('en').replace('Outcome of risks.\n\n**Inner** paragraph.', '- one\n- two')
    const risks = parseReview(listed)!.rows.find((r) => r.key === 'risks')!
    expect(risks).toMatchObject({ auto: ['one', 'two'], manual: '' })
    expect(composeReview(parseReview(listed)!)).toContain('### Effectiveness of actions on risks and opportunities\n\n- one\n- two\n\n> ✎ Did the actions')
  })

  it('a German review keeps its language and headings; missing and doubled inputs stay so', () => {
    let body = reviewBody('de').replace(/### Qualitätsziele\n\nOutcome of objectives\.\n\n\*\*Inner\*\* paragraph\.\n\n/, '')
    body = body.replace('### Leistung externer Anbieter', '### Verbesserungsmöglichkeiten\n\nx\n\n### Leistung externer Anbieter')
    const record = parseReview(body)!
    expect(record.rows.map((r) => r.key)).not.toContain('objectives')
    expect(record.rows.filter((r) => r.key === 'improvements')).toHaveLength(2)
    record.retention = ''
    const out = composeReview(record)
    expect(out).toContain('## Aufbewahrung\n\n> ✎')
    expect(out.match(/### Verbesserungsmöglichkeiten/g)).toHaveLength(2)
  })

  it('CAPA stages are rewritten in the fixed order, a later doubled stage wins', () => {
    const body =
      '# C\n\n## Closure\n\nclosed\n\n## What happened\n\nwhat\n\n## Root cause\n\nfirst\n\n## Root cause\n\nsecond\n'
    const record = parseCapa(body)!
    expect(record.stages).toMatchObject({ what: 'what', rootCause: 'second', closure: 'closed' })
    expect(composeCapa(record)).toBe('# C\n\n## What happened\n\nwhat\n\n## Root cause\n\nsecond\n\n## Closure\n\nclosed\n')
  })
})

describe('recordKind', () => {
  it.each([
    [{ addresses: ['9.2'], audit_date: '2026-01-01' }, 'aud'],
    [{ addresses: ['9.2'] }, 'mr'],
    [{ addresses: ['10.2'], relates_to: ['AUD-001'] }, 'capa'],
    [{ addresses: ['10.2'], due: '2026-01-01' }, 'capa'],
    [{ addresses: ['10.2'], relates_to: [] }, 'mr'],
    [{ addresses: ['9.3'] }, 'mr'],
  ] as const)('%j → %s', (meta, kind) => {
    expect(recordKind({ ...meta, addresses: [...meta.addresses] } as never)).toBe(kind)
  })
})

describe('a German record', () => {
  it('is written with German hints, plan and source lines, and reads back as German', () => {
    const audit = composeAudit(newAuditRecord('de', 'Internes Audit — Vertrieb 2026', '2026-04-02', 'Vertrieb', 'Ben'))
    expect(audit).toContain('## Internes Audit — 2026-04-02\n\n- Prozess: Vertrieb\n- Auditor: Ben\n- Unparteilichkeit:')
    expect(audit).toContain('## Feststellungen\n\n> ✎ Abweichungen von Ihren eigenen Regeln')
    expect(parseAudit(audit)?.locale).toBe('de')
    expect(composeAudit(parseAudit(audit)!)).toBe(audit)
    const capa = composeCapa(newCapaRecord('de', 'Lieferverzug', [{ docId: 'REC-001' }]))
    expect(capa).toBe('# Lieferverzug\n\n## Was ist passiert\n\n- Ausgelöst durch REC-001\n\n> ✎ Beschreiben Sie die Nichtkonformität oder Reklamation: was passiert ist, wo sie aufgefallen ist, gegebenenfalls mit Referenz.\n')
  })

  it('a record language without hints writes the bare prefix, and a French CAPA keeps the English source wording', () => {
    // The catalogue check keeps every table complete; a French table stripped of these texts
    // stands for a language that lacks them.
    const fr = localeMessages('fr') as { aud: Record<string, unknown>; capa: Record<string, unknown> }
    const kept = { audHint: fr.aud.hint, audPlan: fr.aud.plan, capaHint: fr.capa.hint, source: fr.capa.sourcePattern }
    delete fr.aud.hint
    delete fr.aud.plan
    delete fr.capa.hint
    delete fr.capa.sourcePattern
    try {
      const audit = composeAudit(newAuditRecord('fr', 'Audit', '2026-04-02', '', ''))
      expect(audit).toContain('## Constats\n\n> ✎ \n\n')
      expect(audit).not.toContain('- Impartial')
      expect(composeCapa(newCapaRecord('fr', 'X', [{ docId: 'REC-001', title: 'T' }]))).toContain('- Raised from REC-001 — T\n\n> ✎ \n')
    } finally {
      Object.assign(fr.aud, { hint: kept.audHint, plan: kept.audPlan })
      Object.assign(fr.capa, { hint: kept.capaHint, sourcePattern: kept.source })
    }
  })
})
