import { defineStore } from 'pinia'
import { invoke } from '../bridge.js'

export const useConfigStore = defineStore('config', {
  state: () => ({
    version: '',
  }),
  actions: {
    // Fire and forget: the header shows "v" alone until the answer arrives.
    load() {
      invoke('get_version').then(
        (version) => {
          this.version = version
        },
        () => {
          this.version = '0.0.0'
        },
      )
    },
  },
})
