// The unsaved-changes dialog: its buttons in order, first focus on keeping, Escape and the
// overlay keep editing, and everything waits while the save runs.
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import UnsavedDialog from '../src/components/dialogs/UnsavedDialog.vue'
import { i18n } from '../src/i18n'

afterEach(() => document.body.replaceChildren())

function dialog(saving: boolean) {
  return mount(UnsavedDialog, { global: { plugins: [i18n] }, props: { saving }, attachTo: document.body })
}

describe('unsaved dialog', () => {
  it('offers keep, discard and save, keeping focused first', async () => {
    const wrapper = dialog(false)
    expect(wrapper.findAll('button').map((b) => b.text())).toEqual(['Keep editing', 'Discard changes', 'Save and continue'])
    expect(document.activeElement?.textContent?.trim()).toBe('Keep editing')
    await wrapper.findAll('button')[1].trigger('click')
    await wrapper.findAll('button')[2].trigger('click')
    expect(wrapper.emitted('discard')).toHaveLength(1)
    expect(wrapper.emitted('save')).toHaveLength(1)
    await wrapper.find('.dialog').trigger('keydown', { key: 'Escape' })
    await wrapper.find('.overlay').trigger('click')
    expect(wrapper.emitted('keep')).toHaveLength(2)
    wrapper.unmount()
  })

  it('waits while saving', async () => {
    const wrapper = dialog(true)
    expect(wrapper.findAll('button').map((b) => (b.element as HTMLButtonElement).disabled)).toEqual([true, true, true])
    expect(wrapper.findAll('button')[2].text()).toBe('Saving…')
    await wrapper.find('.dialog').trigger('keydown', { key: 'Escape' })
    expect(wrapper.emitted('keep')).toBeUndefined()
    wrapper.unmount()
  })
})
