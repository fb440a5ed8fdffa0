// The window's toast lives in the kit; this path stays for the views that import it from here.
export { DEFAULT_TOAST_MS, GlobalToastHost, showToast } from '../ui/Toast.tsx';
