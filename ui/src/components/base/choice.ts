// One option of a UiChoice group: the value it stands for and the text its button shows.
export interface ChoiceOption<T> {
  value: T
  label: string
  // Where two options could share a value, what tells their buttons apart.
  key?: string
  title?: string
  lang?: string
  disabled?: boolean
}
