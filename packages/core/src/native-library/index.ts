export * from './types.ts';
export * from './items.ts';
export * from './port.ts';
export * from './library-list.ts';
export * from './native-library.ts';
export * from './window.ts';
