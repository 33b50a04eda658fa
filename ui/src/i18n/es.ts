// Spanish messages. Keys missing here show their English text; the record headings and
// severities are binding: records written in any language are read back through them.
import type { MessageTree } from './types'

export const es: MessageTree = {
  app: {
    name: 'tarvo',
  },
  updater: {
    available: 'tarvo {version} está disponible',
    install: 'Instalar',
    later: 'Más tarde',
    downloading: 'Descargando…',
    progressLabel: 'Progreso de la descarga',
    progressPct: '{pct}\u00a0%',
    failed: 'No se pudo actualizar. Puede volver a intentarlo más tarde.',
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
}
