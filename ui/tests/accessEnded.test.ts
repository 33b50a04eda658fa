// The notice after a deactivated account's local copy was wiped: what the core reported as lost
// (drafts, saved changes, changed files, release tags), grouped and cut short, in English and
// German; and one wipe however many callers learn of the deactivation at once.
import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import AccessEndedNotice from '../src/components/onboarding/AccessEndedNotice.vue'
import { wipeGroups, wipeLocalCopy, type WipeReport } from '../src/components/onboarding/wipeReport'
import { i18n, setLocale } from '../src/i18n'
import { bridge } from './support/bridge'

afterEach(async () => {
  delete window.webkit
  document.body.innerHTML = ''
  await setLocale('en')
})

const empty: WipeReport = { unpushed_commits: [], unpushed_drafts: [], uncommitted_files: [], unpushed_tags: [] }
const report: WipeReport = {
  unpushed_commits: [
    { branch: 'wip/POL-002', commit: 'a'.repeat(40), subject: 'Draft POL-002' },
    { branch: 'main', commit: 'b'.repeat(40), subject: 'Release QM-001 1.0' },
    { branch: 'main', commit: 'c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0', subject: '  ' },
  ],
  unpushed_drafts: ['POL-002'],
  uncommitted_files: ['notes.txt', 'forms/F-01.md'],
  unpushed_tags: ['release/QM-001/1.0'],
}

describe('the groups of a wipe report', () => {
  it('names a draft by its document and other commits by subject or short id, leaving out empty groups', () => {
    expect(wipeGroups(report)).toEqual([
      { key: 'drafts', items: ['POL-002'] },
      { key: 'commits', items: ['Release QM-001 1.0', 'c1d2e3f4a5b6'] },
      { key: 'files', items: ['notes.txt', 'forms/F-01.md'] },
      { key: 'tags', items: ['release/QM-001/1.0'] },
    ])
    expect(wipeGroups(empty)).toEqual([])
    expect(wipeGroups({ ...empty, uncommitted_files: ['a.md'] })).toEqual([{ key: 'files', items: ['a.md'] }])
  })
})

describe('the notice', () => {
  const notice = (value: WipeReport | null) =>
    mount(AccessEndedNotice, { global: { plugins: [i18n] }, attachTo: document.body, props: { report: value } })

  it('lists what went with the copy, under a heading per group', () => {
    const page = notice(report)
    expect(page.find('.offboarded-notice').text()).toMatch(/^Your access to the company QMS has ended\./)
    expect(page.find('.wipe-report__intro').text()).toBe('These never reached the company and were removed with the local copy:')
    const groups = page.findAll('.wipe-report__group')
    expect(groups.map((g) => g.attributes('data-group'))).toEqual(['drafts', 'commits', 'files', 'tags'])
    expect(groups.map((g) => g.find('h3').text())).toEqual([
      'Drafts not yet shared',
      'Saved changes not yet shared',
      'Changed files that were never saved',
      'Releases not yet shared',
    ])
    expect(groups[2].findAll('li').map((li) => li.text())).toEqual(['notes.txt', 'forms/F-01.md'])
    expect(page.find('.wipe-report__none').exists()).toBe(false)
  })

  it('cuts a long list short and counts the rest; says so when nothing was lost; only the notice without a report', () => {
    const files = Array.from({ length: 11 }, (_, i) => `file-${i}.md`)
    const long = notice({ ...empty, uncommitted_files: files })
    const items = long.findAll('.wipe-report__items li').map((li) => li.text())
    expect(items).toEqual([...files.slice(0, 8), '… and 3 more'])

    const nothing = notice(empty)
    expect(nothing.find('.wipe-report__none').text()).toBe('Everything on this computer had reached the company — nothing was lost.')
    expect(nothing.findAll('.wipe-report__group')).toHaveLength(0)

    const failed = notice(null)
    expect(failed.find('.offboarded-notice').exists()).toBe(true)
    expect(failed.find('.wipe-report').exists()).toBe(false)
  })

  it('speaks German', async () => {
    await setLocale('de')
    const page = notice({ ...empty, unpushed_tags: ['release/QM-001/1.0'], uncommitted_files: Array.from({ length: 9 }, (_, i) => `f${i}`) })
    expect(page.find('.offboarded-notice').text()).toMatch(/^Ihr Zugang zum QMS des Unternehmens ist beendet\./)
    expect(page.find('.wipe-report__intro').text()).toBe('Folgendes hat das Unternehmen nie erreicht und wurde mit der lokalen Kopie entfernt:')
    expect(page.findAll('h3').map((h) => h.text())).toEqual(['Geänderte, nie gespeicherte Dateien', 'Noch nicht geteilte Freigaben'])
    expect(page.find('.wipe-report__more').text()).toBe('… und 1 weitere')
  })
})

describe('wiping the local copy', () => {
  it('sends one wipe for callers that come at the same time, and answers each with its report', async () => {
    const calls = bridge({ offboard_wipe: [{ ok: report }, { ok: empty }] })
    const [first, second] = await Promise.all([wipeLocalCopy('/r'), wipeLocalCopy('/r')])
    expect(calls.map((call) => call.name)).toEqual(['offboard_wipe'])
    expect(calls[0].args).toEqual({ repoPath: '/r' })
    expect(first).toEqual(report)
    expect(second).toEqual(report)
    // Once done, a later wipe is a new one.
    expect(await wipeLocalCopy('/r')).toEqual(empty)
    expect(calls).toHaveLength(2)
  })

  it('answers null for a failed wipe or an answer that is no report', async () => {
    bridge({ offboard_wipe: [{ error: 'wipe_not_managed' }, { ok: null }, { ok: { unpushed_tags: [] } }] })
    expect(await wipeLocalCopy('/r')).toBeNull()
    expect(await wipeLocalCopy('/r')).toBeNull()
    expect(await wipeLocalCopy('/r')).toBeNull()
    await flushPromises()
  })
})
