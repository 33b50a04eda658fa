// The icons of the front end, each drawn once: its view box and its shapes, which take the
// text colour. UiIcon shows them.

/** One shape of an icon: its element, its attributes and, for a group, the shapes inside. */
export type IconPart = [tag: 'path' | 'rect' | 'g', attributes: Record<string, string>, parts?: IconPart[]]

export interface IconShape {
  box: string
  parts: IconPart[]
  /** The line width of an icon whose uses may set another. */
  stroke?: string
}

export const ICONS = {
  gear: {
    box: '0 0 24 24',
    parts: [['path', { fill: 'currentColor', d: 'M19.14 12.94a7.5 7.5 0 0 0 .05-.94 7.5 7.5 0 0 0-.05-.94l2.03-1.58a.5.5 0 0 0 .12-.64l-1.92-3.32a.5.5 0 0 0-.6-.22l-2.39.96a7 7 0 0 0-1.63-.94l-.36-2.54a.5.5 0 0 0-.5-.42h-3.84a.5.5 0 0 0-.5.42l-.36 2.54a7 7 0 0 0-1.63.94l-2.39-.96a.5.5 0 0 0-.6.22L2.65 8.84a.5.5 0 0 0 .12.64l2.03 1.58a7.5 7.5 0 0 0 0 1.88l-2.03 1.58a.5.5 0 0 0-.12.64l1.92 3.32a.5.5 0 0 0 .6.22l2.39-.96c.5.39 1.05.7 1.63.94l.36 2.54a.5.5 0 0 0 .5.42h3.84a.5.5 0 0 0 .5-.42l.36-2.54a7 7 0 0 0 1.63-.94l2.39.96a.5.5 0 0 0 .6-.22l1.92-3.32a.5.5 0 0 0-.12-.64zM12 15.5A3.5 3.5 0 1 1 12 8.5a3.5 3.5 0 0 1 0 7z' }]],
  },
  bell: {
    box: '0 0 24 24',
    parts: [['path', { fill: 'currentColor', d: 'M12 22a2.5 2.5 0 0 0 2.45-2h-4.9A2.5 2.5 0 0 0 12 22zm7-6V11a7 7 0 0 0-5.5-6.84V3.5a1.5 1.5 0 0 0-3 0v.66A7 7 0 0 0 5 11v5l-1.7 1.7a.7.7 0 0 0 .5 1.2h16.4a.7.7 0 0 0 .5-1.2z' }]],
  },
  close: {
    box: '0 0 24 24',
    parts: [['path', { d: 'M6 6l12 12M18 6L6 18', fill: 'none', stroke: 'currentColor', 'stroke-linecap': 'round' }]],
    stroke: '2.4',
  },
  add: {
    box: '0 0 12 12',
    parts: [['path', { d: 'M6 1.5v9M1.5 6h9', stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-linecap': 'round' }]],
  },
  'stage-done': {
    box: '0 0 12 12',
    parts: [['path', { d: 'M2.5 6.2l2.4 2.4 4.6-5', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }]],
  },
  'stage-locked': {
    box: '0 0 12 12',
    parts: [['rect', { x: '2.5', y: '5.5', width: '7', height: '5', rx: '1', fill: 'currentColor' }], ['path', { d: 'M4 5.5V4a2 2 0 0 1 4 0v1.5', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.4' }]],
  },
  chevron: {
    box: '0 0 10 10',
    parts: [['path', { d: 'M3.5 1.5 7 5l-3.5 3.5', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.6', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }]],
  },
  file: {
    box: '0 0 24 24',
    parts: [['path', { d: 'M6 2h8l4 4v16H6z M14 2v4h4', fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linejoin': 'round' }]],
  },
  back: {
    box: '0 0 24 24',
    parts: [['path', { fill: 'none', stroke: 'currentColor', 'stroke-width': '2.2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', d: 'M15 5l-7 7 7 7' }]],
  },
  plus: {
    box: '0 0 24 24',
    parts: [['path', { fill: 'none', stroke: 'currentColor', 'stroke-width': '2.6', 'stroke-linecap': 'round', d: 'M12 5v14M5 12h14' }]],
  },
  upload: {
    box: '0 0 24 24',
    parts: [['path', { d: 'M12 15V4m0 0L7.5 8.5M12 4l4.5 4.5M5 14v4a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-4', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.8', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }]],
  },
  calendar: {
    box: '0 0 16 16',
    parts: [['rect', { x: '2.5', y: '3.5', width: '11', height: '10', rx: '1.5' }], ['path', { d: 'M2.5 6.5h11M5.5 2v3M10.5 2v3' }]],
  },
  drop: {
    box: '0 0 24 24',
    parts: [['path', { d: 'M12 16V4m0 0-4.5 4.5M12 4l4.5 4.5M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3' }]],
  },
  'remove-file': {
    box: '0 0 16 16',
    parts: [['path', { d: 'M4 4l8 8M12 4l-8 8' }]],
  },
  folder: {
    box: '0 0 24 24',
    parts: [['path', { fill: 'currentColor', d: 'M10 4H4a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-8z' }]],
  },
  book: {
    box: '0 0 24 24',
    parts: [['g', { fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }, [['path', { d: 'M4 4.5A2.5 2.5 0 0 1 6.5 2H20v17H6.5A2.5 2.5 0 0 0 4 21.5z' }], ['path', { d: 'M4 21.5A2.5 2.5 0 0 1 6.5 19H20v3H6.5' }]]]],
  },
  shield: {
    box: '0 0 24 24',
    parts: [['g', { fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }, [['path', { d: 'M12 2 4 5v6c0 5 3.4 9.4 8 11 4.6-1.6 8-6 8-11V5z' }], ['path', { d: 'm8.5 12 2.5 2.5 4.5-5' }]]]],
  },
  clipboard: {
    box: '0 0 24 24',
    parts: [['g', { fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }, [['rect', { x: '5', y: '4', width: '14', height: '18', rx: '2' }], ['path', { d: 'M9 2h6v4H9z' }], ['path', { d: 'm9 14 2 2 4-4' }]]]],
  },
  'open-book': {
    box: '0 0 24 24',
    parts: [['g', { fill: 'none', stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }, [['path', { d: 'M2 4h6a4 4 0 0 1 4 4v13a3 3 0 0 0-3-3H2z' }], ['path', { d: 'M22 4h-6a4 4 0 0 0-4 4v13a3 3 0 0 1 3-3h7z' }]]]],
  },
} satisfies Record<string, IconShape>

export type IconName = keyof typeof ICONS
