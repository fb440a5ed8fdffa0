import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const root = import.meta.dirname;

// Pages are served from the shell's own scheme, so every asset URL must be relative.
export default defineConfig({
  root,
  base: './',
  plugins: [react()],
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: {
        main: resolve(root, 'main.html'),
        strip: resolve(root, 'strip.html'),
        toast: resolve(root, 'toast.html'),
        index: resolve(root, 'index.html'),
      },
    },
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
