// Spanish messages. Keys missing here show their English text; the record headings and
// severities are binding: records written in any language are read back through them.
import type { MessageTree } from './types'

export const es: MessageTree = {
  app: {
    name: 'tarvo',
  },
  mr: {
    section: {
      purpose: 'Propósito',
      review: 'Revisión',
      participants: 'Fecha y participantes',
      previous: 'Estado de las acciones de la revisión anterior',
      changes: 'Cambios que afectan al SGC',
      status: 'Estado del SGC y de los documentos',
      satisfaction: 'Satisfacción y comentarios de los clientes',
      objectives: 'Objetivos de la calidad',
      audits: 'Resultados de auditoría',
      nonconformities: 'No conformidades y acciones correctivas',
      providers: 'Desempeño de los proveedores externos',
      resources: 'Adecuación de los recursos',
      risks: 'Eficacia de las acciones sobre riesgos y oportunidades',
      improvements: 'Oportunidades de mejora',
      decisions: 'Decisiones y acciones',
      retention: 'Conservación',
    },
  },
  aud: {
    section: {
      audit: 'Auditoría interna',
      checked: 'Qué se examinó',
      strengths: 'Qué funciona bien',
      findings: 'Hallazgos',
      followUp: 'Seguimiento',
      reportedTo: 'Informado a',
      retention: 'Conservación',
    },
    severity: {
      observation: 'Observación',
      minor: 'Menor',
      major: 'Mayor',
    },
  },
  capa: {
    section: {
      what: 'Qué ocurrió',
      correction: 'Corrección inmediata',
      rootCause: 'Causa raíz',
      actions: 'Acciones correctivas',
      effectiveness: 'Verificación de eficacia',
      closure: 'Cierre',
    },
  },
  // Motivos y textos de progreso del cockpit.
  cockpit: {
    adding: 'Añadiendo…',
    commentNeedsIdentity: 'Configure su identidad (arriba a la derecha) para comentar.',
    stillNeeded: 'Todavía falta: {fields}.',
    impartialMissing: 'la confirmación de imparcialidad',
    importNothing: 'Importar',
    importAddFirst: 'Añada primero los archivos que desea importar.',
    importNoneReady: 'Ningún archivo está listo para importar.',
    importTooLarge: 'Este archivo de Word se descomprime por encima de lo que admite la importación: puede estar dañado o diseñado para agotar la memoria. No se ha guardado nada.',
    importTooDeep: 'Este archivo de Word anida su contenido a más profundidad de la que sigue la importación: puede estar dañado o diseñado para bloquear el convertidor. No se ha guardado nada.',
  },
}
