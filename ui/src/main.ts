import { createApp } from 'vue'
import App from './App.vue'
import { i18n } from './i18n'
import './styles/tokens.css'
import './styles/shell.css'
import './styles/base.css'
import './styles/doc-body.css'

createApp(App).use(i18n).mount('#app')
