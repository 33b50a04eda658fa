// The shared pieces: the date field reads and shows the window language's form while the value
// stays a calendar date, and the confirmation line and field report what the user did.
import { describe, expect, it, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { setLocale, type Locale } from '../src/i18n'
import { parseShownDate } from '../src/lib/dates'
import UiDateInput from '../src/components/base/UiDateInput.vue'
import UiConfirm from '../src/components/base/UiConfirm.vue'
import UiField from '../src/components/base/UiField.vue'
import UiChoice from '../src/components/base/UiChoice.vue'

afterEach(() => setLocale('en'))

describe('a typed date is read in the language of the window', () => {
  it.each<[Locale, string, string | null]>([
    ['en', '12/31/2026', '2026-12-31'],
    ['en', '2/3/2027', '2027-02-03'],
    ['de', '31.12.2026', '2026-12-31'],
    ['de', '3.2.2027', '2027-02-03'],
    ['fr', '31/12/2026', '2026-12-31'],
    ['it', '31/12/2026', '2026-12-31'],
    ['es', '31/12/2026', '2026-12-31'],
    ['de', '2026-12-31', '2026-12-31'],
    ['en', '31/12/2026', null],
    ['de', '31.12.26', null],
    ['de', '31.02.2026', null],
    ['en', '12/31', null],
    ['en', '', null],
  ])('%s %j → %j', async (locale, text, iso) => {
    await setLocale(locale)
    expect(parseShownDate(text)).toBe(iso)
  })
})

describe('the date field', () => {
  it('shows the stored date in the window language and sends typed dates as calendar dates', async () => {
    await setLocale('de')
    const wrapper = mount(UiDateInput, { props: { modelValue: '2026-12-16' }, attrs: { class: 'my-date' } })
    const input = wrapper.find('input.my-date')
    expect((input.element as HTMLInputElement).value).toBe('16.12.2026')
    expect(input.attributes('placeholder')).toBe('TT.MM.JJJJ')

    await input.setValue('1.2.2027')
    expect(wrapper.emitted('update:modelValue')).toEqual([['2027-02-01']])

    // Half typed: nothing sent, the text kept; on leaving, marked as not a date.
    await input.setValue('1.2.')
    expect(wrapper.emitted('update:modelValue')).toHaveLength(1)
    await input.trigger('blur')
    expect(input.attributes('aria-invalid')).toBe('true')
    expect((input.element as HTMLInputElement).value).toBe('1.2.')

    await input.setValue('')
    expect(wrapper.emitted('update:modelValue')?.at(-1)).toEqual([''])
  })

  it('follows a change of the value and of the language', async () => {
    const wrapper = mount(UiDateInput, { props: { modelValue: '2026-12-16' } })
    const input = () => wrapper.find('input[type="text"]').element as HTMLInputElement
    expect(input().value).toBe('12/16/2026')
    await wrapper.setProps({ modelValue: '2027-01-05' })
    expect(input().value).toBe('1/5/2027')
    await setLocale('fr')
    await nextTick()
    expect(input().value).toBe('05/01/2027')
  })

  it('takes a date chosen in the picker', async () => {
    const wrapper = mount(UiDateInput, { props: { modelValue: '' }, attachTo: document.body })
    expect(wrapper.findAll('input')).toHaveLength(1)
    await wrapper.find('.ui-date__pick').trigger('click')
    await wrapper.find('input[type="date"]').setValue('2026-03-04')
    expect(wrapper.emitted('update:modelValue')).toEqual([['2026-03-04']])
    expect((wrapper.find('input[type="text"]').element as HTMLInputElement).value).toBe('3/4/2026')
    expect(wrapper.findAll('input')).toHaveLength(1)
    wrapper.unmount()
  })
})

describe('confirmation line and field', () => {
  it('confirms or keeps', async () => {
    const wrapper = mount(UiConfirm, { props: { text: 'Discard?', confirmLabel: 'Discard', keepLabel: 'Keep' } })
    const [confirm, keep] = wrapper.findAll('button')
    await confirm.trigger('click')
    await keep.trigger('click')
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['confirm', 'keep']))
    expect(wrapper.find('.ui-btn--danger').text()).toBe('Discard')
  })

  it('shows its hint and its error as an alert', () => {
    const wrapper = mount(UiField, {
      props: { label: 'Due', hint: 'Three months on', error: 'Enter a date' },
      slots: { default: '<input class="ui-input" />' },
    })
    expect(wrapper.find('label .ui-input').exists()).toBe(true)
    expect(wrapper.find('.ui-field__hint').text()).toBe('Three months on')
    expect(wrapper.find('[role="alert"]').text()).toBe('Enter a date')
  })
})

describe('the choice buttons', () => {
  const options = [
    { value: 'a', label: 'Alpha' },
    { value: 'b', label: 'Beta', disabled: true },
    { value: 'c', label: 'Gamma', title: 'Third', lang: 'de' },
  ]

  it('mark the chosen one pressed and active, and a click on another picks it', async () => {
    const wrapper = mount(UiChoice, { props: { options, modelValue: 'a', label: 'Letters' } })
    expect(wrapper.attributes('role')).toBe('group')
    expect(wrapper.attributes('aria-label')).toBe('Letters')
    const buttons = wrapper.findAll('button')
    expect(buttons.map((button) => button.text())).toEqual(['Alpha', 'Beta', 'Gamma'])
    expect(buttons.map((button) => button.attributes('aria-pressed'))).toEqual(['true', 'false', 'false'])
    expect(buttons.map((button) => button.classes('ui-option--active'))).toEqual([true, false, false])
    expect(buttons[1].attributes('disabled')).toBeDefined()
    expect(buttons[0].attributes('disabled')).toBeUndefined()
    expect(buttons[2].attributes('title')).toBe('Third')
    expect(buttons[2].attributes('lang')).toBe('de')
    await buttons[2].trigger('click')
    expect(wrapper.emitted('update:modelValue')).toEqual([['c']])
    expect(wrapper.emitted('pick')).toEqual([['c']])
    await buttons[1].trigger('click')
    expect(wrapper.emitted('pick')).toEqual([['c']])
    await wrapper.setProps({ modelValue: 'c' })
    expect(wrapper.findAll('button').map((button) => button.attributes('aria-pressed'))).toEqual(['false', 'false', 'true'])
  })

  it('with several chosen marks each, and only reports the one clicked', async () => {
    const wrapper = mount(UiChoice, {
      props: { options, modelValue: ['a', 'c'], optionClass: 'pill', activeClass: 'pill--on' },
    })
    const buttons = wrapper.findAll('button')
    expect(buttons.map((button) => button.classes('pill--on'))).toEqual([true, false, true])
    expect(buttons.every((button) => button.classes('pill'))).toBe(true)
    await buttons[0].trigger('click')
    expect(wrapper.emitted('pick')).toEqual([['a']])
    expect(wrapper.emitted('update:modelValue')).toBeUndefined()
  })

  it('as a picker says which one is current instead of pressed', () => {
    const wrapper = mount(UiChoice, { props: { options, modelValue: 'c', mark: 'current' } })
    const buttons = wrapper.findAll('button')
    expect(buttons.map((button) => button.attributes('aria-current'))).toEqual([undefined, undefined, 'true'])
    expect(buttons.every((button) => button.attributes('aria-pressed') === undefined)).toBe(true)
  })
})
