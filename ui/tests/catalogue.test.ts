// The message tables against the catalogue's own list: every key, every given English text,
// the binding record headings in all five languages, and the look-up rules.
import { afterEach, describe, expect, it } from 'vitest'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { en } from '../src/i18n/en'
import { currentLocale, hasMessage, i18n, normalizeLocale, setLocale, supportedLocales, translate } from '../src/i18n'
import { localeMessages } from '../src/i18n/tables'
import type { MessageTree } from '../src/i18n/types'
import english from './fixtures/english-catalogue.json'
import binding from './fixtures/binding-headings.json'

function flatten(tree: MessageTree, prefix = ''): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === 'string' ? [[prefix + key, value] as [string, string]] : flatten(value, `${prefix}${key}.`),
  )
}

const placeholders = (text: string): string[] => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()
const forms = (text: string): number => text.split(' | ').length

afterEach(() => setLocale('en'))

// Texts the catalogue lacks that a decision of the issues asks for; they stand outside the
// comparison with the catalogue (the notice of a record handed to the editor).
// The cockpit's group holds the reasons beside disabled controls and the import's refusals;
// errorDetails the reasons a failure carries after its code (why a DNS look-up failed).
// Every code the team commands answer has its message, also those the catalogue does not list:
// a joined repository of another company, an offboarding date that is no calendar date, a wipe
// of any folder but the joined one or while the account is active.
const teamRefusals = [
  'join_company_mismatch',
  'effective_date_invalid',
  'wipe_not_managed',
  'offboard_no_signer',
  // A role change for a key this copy's trust list does not hold.
  'role_no_signer',
  'account_not_deactivated',
  'invite_id_invalid',
  'credential_id_invalid',
  // A sign-in that ended as another account than the device's entry names, a credential renewal
  // for another remote, and a team token of another project than this repository's remote.
  'signin_other_account',
  'renewal_other_remote',
  'team_token_other_project',
  // An offboarding signed here that the company's copy does not hold yet.
  'offboard_not_sent',
  // A join the signed chain would refuse, a re-admission code that does not check out, and an
  // accept or confirmation whose listing changed.
  'join_name_held',
  'join_needs_readmission',
  'readmission_code_invalid',
  'refused_listing_changed',
]
// A document above the size the program opens and stores is refused before it is read; an identity
// is refused under a name the trust list already holds.
const documentRefusals = ['document_too_large', 'name_taken']
const additions = [
  'records.fallback',
  ...teamRefusals.map((code) => `errors.${code}`),
  ...documentRefusals.map((code) => `errors.${code}`),
  // A "Compromised since" date in the future is refused in place.
  'people.offboardSinceFuture',
  // Where a waiting role stands, and the administrator's confirmation of it by name.
  'people.waiting',
  'people.waitingMine',
  'people.confirmRole',
  'identity.roleWaiting',
  // A returning person's re-admission: the code their refused join shows, and the administrator's
  // step on the people page that takes it, asks first and says what changed.
  ...['readmit', 'readmitTitle', 'readmitExplain', 'readmitCode', 'readmitContinue', 'readmitAsk', 'readmitConfirm', 'readmitting', 'readmitDone'].map((key) => `people.${key}`),
  ...['readmissionCode', 'readmissionIntro', 'copyCode', 'copied'].map((key) => `join.${key}`),
  // A comment's author that its signature does not prove is marked as a claim.
  'comments.unverifiedAuthor',
  // A release whose trust list comes through a broken signed chain names the breaking change.
  'verify.chainBroken',
  // The access step of an invitation on a remote that is no GitLab one, the invitation entry
  // before accounts are set up, and a GitLab token that GitLab did not accept (401).
  'people.step.credentialManual',
  'people.inviteNeedsAccounts',
  // Commits on main that the signed chain refused, named with the ways to undo or accept them.
  ...flatten(en.people.refused as MessageTree, 'people.refused.').map(([key]) => key),
  // The reader names the refused commit that changed the shown document or released its version.
  ...flatten(en.reader.refused as MessageTree, 'reader.refused.').map(([key]) => key),
  // GitLab's refusal that says how long to wait; `main` left without protection when GitLab's
  // answer was lost while it was replaced; and a discarded draft that goes from the company
  // remote too.
  'errors.provider_rate_limited',
  ...flatten(en.errorWaits as MessageTree, 'errorWaits.').map(([key]) => key),
  'errors.main_unprotected',
  'errors.main_protection_unknown',
  'controls.discardDraftConfirmTeam',
  // A tag of the version to release that is no release stands in the way (named after the code).
  'errors.release_tag_in_way',
  // A draft whose version a teammate released meanwhile: what happened and the ways on.
  'errors.version_released',
  'controls.overtakenTitle',
  'controls.overtakenBy',
  'controls.overtakenByTeam',
  'controls.rebase',
  'controls.rebasing',
  'controls.rebaseOverlap',
  // The first sync that tries a device's new access to the remote, and a remote that did not answer it.
  'settings.connection.checkingAccess',
  'settings.connection.savedUnreachable',
  // What a sync that could not bring this copy in step with the team's says, and what to do.
  'sync.diverged',
  'sync.conflict',
  'sync.apart',
  'sync.releasedMeanwhile',
  // What a sync did on the user's behalf: a document released on both sides kept as a draft (also
  // a release the company's copy refuses once it lands), a main set back and mended, refused
  // changes put back, a revoked device sending nothing; and the administrator's own wording where
  // the others are told to ask one.
  'sync.collided',
  'sync.setAside',
  'sync.rolledBack',
  'sync.rolledBackApart',
  'sync.rolledBackApartAdmin',
  'sync.putBack',
  'sync.putBackFiles',
  'sync.deviceRevoked',
  'sync.conflictAdmin',
  'sync.apartAdmin',
  // An offboarding on its way to the company's copy, and a draft a revoked key worked on.
  'people.onItsWay',
  'people.onItsWayNote',
  'drafts.remoteRevoked',
  'drafts.adoptRevokedConfirm',
  // What the wipe of a deactivated account's copy took with it that the company never received.
  ...flatten(en.join.wiped as MessageTree, 'join.wiped.').map(([key]) => key),
  // A search that found many documents shows how many of them it shows, and offers the next ones.
  'wiki.resultsShown',
  'wiki.showMoreResults',
  ...flatten(en.cockpit as MessageTree, 'cockpit.').map(([key]) => key),
  ...flatten(en.errorDetails as MessageTree, 'errorDetails.').map(([key]) => key),
]

// Catalogue texts that told the user something untrue; they are written anew under the same key.
// The key store's message names the store of this platform, the desktop keyring; a team token that
// was not shared is shared by the next rotation, not replaced by a new one.
const mended = [
  'people.footnote',
  'people.roleHint.author',
  'settings.company.countHint',
  'errors.key_storage_failed',
  'errors.team_token_not_shared',
  // GitLab's refusal of the token itself (401) is answered with this code, as the client's error
  // table says: its message names that cause first.
  'errors.provider_denied',
]

// Texts the catalogue leaves to the pages' own descriptions, quoted there word for word.
const quotedByPages: Record<string, string> = {
  'settings.company.masterData': 'Master data',
  'settings.company.vat': 'VAT / UID number',
  'settings.company.street': 'Street and number',
  'settings.company.city': 'Town / city',
  'settings.company.countryNone': 'Not set',
  'settings.company.email': 'E-mail',
  'settings.company.addDomain': 'Add',
  'settings.company.noDomains': 'No domains yet.',
  'settings.company.verify': 'Verify domain',
  'settings.company.reverify': 'Re-verify',
  'settings.company.unverified': 'Unverified',
  'settings.company.noProcesses': 'No processes yet.',
  'settings.company.processPlaceholder': 'e.g. Purchasing',
  'settings.company.addProcess': 'Add',
  'settings.company.tier': 'Tier',
  'settings.company.policy': 'Review-cycle policy',
  'settings.accounts.removePasskeyConfirm': 'Remove this passkey?',
}

describe('the English table', () => {
  const table = flatten(en).filter(([key]) => !additions.includes(key))

  it('holds each addition', () => {
    for (const key of additions) expect(hasMessage(key), key).toBe(true)
  })
  const fixture = english as Record<string, string | null>

  it('holds exactly the catalogue keys, group by group in its order', () => {
    expect(table.map(([key]) => key)).toEqual(Object.keys(fixture))
    expect(table).toHaveLength(937)
    expect(new Set(table.map(([key]) => key.split('.')[0])).size).toBe(38)
  })

  it('carries every text the catalogue gives, character for character', () => {
    const texts = Object.fromEntries(table)
    const differing = Object.entries(fixture).filter(([key, text]) => text !== null && !mended.includes(key) && texts[key] !== text)
    expect(differing).toEqual([])
  })

  it('carries the texts the pages quote for keys the catalogue leaves open', () => {
    const texts = Object.fromEntries(table)
    for (const key of Object.keys(quotedByPages)) expect(fixture[key as keyof typeof fixture], key).toBeNull()
    expect(Object.fromEntries(Object.keys(quotedByPages).map((key) => [key, texts[key]]))).toEqual(quotedByPages)
  })

  it('writes each mended text anew, in every language', () => {
    const texts = Object.fromEntries(table)
    for (const key of mended) {
      expect(texts[key], key).not.toBe(fixture[key as keyof typeof fixture])
      for (const locale of supportedLocales) {
        if (locale === 'en') continue
        const own = new Map(flatten(localeMessages(locale))).get(key)
        expect(own, `${locale} ${key}`).toMatch(/\S/)
        expect(own, `${locale} ${key}`).not.toBe(texts[key])
      }
    }
  })

  it('writes the texts the catalogue only describes, in its manner', () => {
    const texts = Object.fromEntries(table)
    for (const [key, text] of Object.entries(fixture)) {
      if (text !== null) continue
      expect(texts[key], key).toMatch(/\S/)
      expect(texts[key], key).not.toMatch(/\{|\|/)
    }
  })

  // The catalogue's twelve, and the counts of months, days and people that read "1 months" without.
  it('uses plural forms in exactly the messages that count', () => {
    const plural = table.filter(([, text]) => text.includes(' | ')).map(([key]) => key)
    expect(plural.sort()).toEqual(
      [
        'controls.guidanceCount', 'review.guidanceRemain', 'review.approvalsNeeded', 'mr.openCount',
        'aud.cardOverdueCases', 'aud.cardUncovered', 'aud.cardCases', 'aud.openCount', 'wiki.docsCount',
        'wiki.reviewsDue', 'wiki.openFeedback', 'capa.openCount',
        'settings.company.months', 'settings.company.people', 'mr.cardMeta', 'aud.cardMeta', 'mr.dueIn', 'mr.overdueBy',
      ].sort(),
    )
  })
})

describe('the other languages', () => {
  const english = new Map(flatten(en))
  const order = [...english.keys()]

  it.each(supportedLocales.filter((code) => code !== 'en'))('%s keeps the keys, order, placeholders and forms', (code) => {
    const table = flatten(localeMessages(code))
    const keys = table.map(([key]) => key)
    expect(keys.filter((key) => !english.has(key))).toEqual([])
    // Same relative order as the English table.
    expect(keys).toEqual(order.filter((key) => keys.includes(key)))
    for (const [key, text] of table) {
      expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(english.get(key)!))
      expect(forms(text), `${code} ${key}`).toBe(forms(english.get(key)!))
    }
  })

  it('carries the binding record headings and severities exactly', () => {
    const rows = binding as Record<string, Record<string, string>>
    expect(Object.keys(rows)).toHaveLength(32)
    for (const code of supportedLocales) {
      const texts = Object.fromEntries(flatten(localeMessages(code)))
      for (const [key, byLanguage] of Object.entries(rows)) expect(texts[key], `${code} ${key}`).toBe(byLanguage[code])
    }
  })
})

describe('look-up', () => {
  it('renders every English message as written, with no syntax of the library showing through', () => {
    for (const [key, text] of flatten(en)) {
      if (text.includes('{') || text.includes(' | ')) continue
      expect(translate(key), key).toBe(text)
    }
  })

  it('fills placeholders, and shows a missing one as nothing', () => {
    expect(translate('onboard.stepOf', { n: 2, total: 2 })).toBe('Step 2 of 2')
    expect(translate('onboard.stepOf', { n: 1 })).toBe('Step 1 of ')
    expect(translate('onboard.doneAdmin', { name: 'Ana', extra: 'x' })).toBe('Ana registered as admin')
  })

  it.each([
    ['controls.guidanceCount', 1, {}, '✎ 1 guidance note left to replace'],
    ['controls.guidanceCount', 0, {}, '✎ 0 guidance notes left to replace'],
    ['controls.guidanceCount', 3, {}, '✎ 3 guidance notes left to replace'],
    ['controls.guidanceCount', -1, {}, '✎ -1 guidance note left to replace'],
    ['review.approvalsNeeded', 1, {}, 'Releasing needs 1 approval from another person.'],
    ['review.approvalsNeeded', 2, {}, 'Releasing needs 2 approvals from other people.'],
    ['aud.openCount', 1, {}, '1 section still open'],
    ['aud.openCount', 4, {}, '4 sections still open'],
  ] as const)('%s with the count %d', (key, count, params, text) => {
    expect(translate(key, params, count)).toBe(text)
  })

  it.each([
    [0, 'No open corrective actions'],
    [1, '1 open corrective action'],
    [5, '5 open corrective actions'],
  ])('aud.cardCases with the parameter n = %d (three forms)', (n, text) => {
    expect(translate('aud.cardCases', { n })).toBe(text)
  })

  it('falls back to English, then to the key itself', async () => {
    // Every table is complete, so a message only English has is added for the test.
    i18n.global.mergeLocaleMessage('en', { probe: { englishOnly: 'Only in English' } })
    await setLocale('fr')
    expect(translate('probe.englishOnly')).toBe('Only in English')
    expect(translate('onboard.welcome')).toBe('Bienvenue dans tarvo')
    expect(translate('mr.section.purpose')).toBe('Objet')
    expect(translate('no.such.key')).toBe('no.such.key')
    expect(hasMessage('probe.englishOnly')).toBe(true)
    expect(hasMessage('errors.closure_without_effectiveness')).toBe(false)
  })

  it('follows a change of language at once', async () => {
    await setLocale('de')
    expect(translate('onboard.welcome')).toBe('Willkommen bei tarvo')
    await setLocale('en')
    expect(translate('onboard.welcome')).toBe('Welcome to tarvo')
  })

  it('switches once the texts are there; of changes that overlap, the last one decides', async () => {
    // Italian and Spanish are not loaded yet: the view speaks English until a table is there.
    const italian = setLocale('it')
    expect(currentLocale()).toBe('en')
    expect(translate('onboard.welcome')).toBe('Welcome to tarvo')
    await italian
    expect(translate('onboard.welcome')).toBe('Benvenuto in tarvo')
    // Back to a loaded language while Spanish still loads: Spanish arriving later changes nothing.
    const spanish = setLocale('es')
    void setLocale('en')
    expect(currentLocale()).toBe('en')
    await spanish
    expect(currentLocale()).toBe('en')
    expect(translate('onboard.welcome')).toBe('Welcome to tarvo')
    await setLocale('es')
    expect(translate('onboard.welcome')).toBe('Le damos la bienvenida a tarvo')
  })

  it.each([
    ['de-CH', 'de'],
    ['DE', 'de'],
    ['de-AT', 'de'],
    ['fr', 'fr'],
    ['en_US', undefined],
    ['pt-BR', undefined],
    ['', undefined],
    [null, undefined],
  ])('normalizeLocale(%j) is %j', (tag, code) => {
    expect(normalizeLocale(tag)).toBe(code)
  })
})

describe('the components', () => {
  const src = path.resolve(__dirname, '../src')
  const files = (dir: string): string[] =>
    readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
      entry.isDirectory() ? files(path.join(dir, entry.name)) : [path.join(dir, entry.name)],
    )
  const sources = files(src).filter((file) => /\.(vue|ts)$/.test(file) && !file.includes(`${path.sep}i18n${path.sep}`))

  it('use only keys that the English table has', () => {
    const english = new Set(flatten(en).map(([key]) => key))
    const prefixes = new Set(flatten(en).map(([key]) => key.slice(0, key.lastIndexOf('.') + 1)))
    for (const file of sources) {
      const text = readFileSync(file, 'utf8')
      for (const match of text.matchAll(/translate\(\s*(['`])([^'`]+)\1/g)) {
        const key = match[2]
        if (match[1] === '`') {
          // A key put together at run time: its fixed part must name a group of the table.
          const fixed = key.slice(0, key.indexOf('${'))
          expect(prefixes.has(fixed), `${path.basename(file)}: ${key}`).toBe(true)
        } else {
          expect(english.has(key), `${path.basename(file)}: ${key}`).toBe(true)
        }
      }
    }
  })

  // The views that show markup the core renders (knowledge pages).
  const SANITISED_MARKUP = new Set(['KnowledgeView.vue'])

  it('write no English text of their own and no raw HTML', () => {
    const BODY_VIEWS = ['DocumentReader.vue', 'VersionViewerDialog.vue']
    for (const file of sources.filter((name) => name.endsWith('.vue'))) {
      const text = readFileSync(file, 'utf8')
      const template = text.slice(text.indexOf('<template>'), text.lastIndexOf('</template>'))
      if (SANITISED_MARKUP.has(path.basename(file))) {
        // Core-rendered markup only, and only after the sanitiser.
        for (const use of template.matchAll(/v-html="([^"]*)"/g)) expect(use[1]).toMatch(/^[\w.]*safeHtml$/)
        expect(text).toMatch(/import \{ sanitizeHtml \} from/)
        expect(text).toMatch(/safeHtml: sanitizeHtml\(/)
      } else {
        // Raw HTML only where core-rendered bodies are shown, and only their sanitised form.
        const html = BODY_VIEWS.includes(path.basename(file)) ? template.replaceAll('v-html="safeHtml"', '') : template
        expect(html, path.basename(file)).not.toMatch(/v-html/)
      }
      // Text between tags is either a {{ }} expression, a symbol, or nothing.
      const bare = template
        .replace(/="[^"]*"/g, '=""')
        .replace(/<!--[\s\S]*?-->/g, '')
        .replace(/\{\{[\s\S]*?\}\}/g, '')
        .match(/>([^<]*)</g)
        ?.map((piece) => piece.slice(1, -1).trim())
        .filter((piece) => /[A-Za-z]{2,}/.test(piece))
      expect(bare ?? [], path.basename(file)).toEqual([])
      for (const attribute of template.matchAll(/\s(title|placeholder|alt|aria-label)="([^"]*)"/g)) {
        expect(attribute[2], `${path.basename(file)} ${attribute[1]}`).toBe('')
      }
    }
  })
})
