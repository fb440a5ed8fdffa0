// How a storage is put together from its roles. Each implementation (`SqlStorage`, `MemoryStorage`)
// writes every role as a class of its own over state the roles share. `delegateToRoles` gives the
// storage class one method per public method of each role class, forwarding to that instance's role;
// the constructor hands the instance its roles with `attachRoles`. Both take every role by name
// (`StorageRoles`), so an implementation that leaves one out does not compile, and two roles that
// define the same method fail when the module loads. A subclass may still replace any method.

import type { StorageRoles } from './types.ts';

type RoleName = keyof StorageRoles;

/** The class of each role, by name. */
export type StorageRoleClasses = { readonly [K in RoleName]: abstract new (...args: never[]) => StorageRoles[K] };

const rolesOf = new WeakMap<object, StorageRoles>();

/** The public methods of a class and its base classes (private `#` methods are not seen). */
function methodNames(prototype: object): string[] {
  const names: string[] = [];
  for (let proto: object | null = prototype; proto !== null && proto !== Object.prototype; proto = Object.getPrototypeOf(proto) as object | null) {
    for (const name of Object.getOwnPropertyNames(proto)) {
      if (name === 'constructor' || names.includes(name)) continue;
      if (typeof Object.getOwnPropertyDescriptor(proto, name)?.value === 'function') names.push(name);
    }
  }
  return names;
}

/** Adds to the storage class a method for every public method of its role classes. */
export function delegateToRoles(storage: abstract new (...args: never[]) => object, roles: StorageRoleClasses): void {
  const prototype = storage.prototype as object;
  for (const [role, roleClass] of Object.entries(roles) as [RoleName, StorageRoleClasses[RoleName]][]) {
    for (const name of methodNames(roleClass.prototype as object)) {
      if (name in prototype) throw new Error(`${storage.name}: role "${role}" defines "${name}", which the storage has already`);
      const forward = function (this: object, ...args: unknown[]): unknown {
        const target = rolesOf.get(this)?.[role] as unknown as Record<string, (...a: unknown[]) => unknown> | undefined;
        if (target === undefined) throw new Error(`${storage.name}.${name} called before its roles were attached`);
        return target[name]!(...args);
      };
      Object.defineProperty(forward, 'name', { value: name });
      Object.defineProperty(prototype, name, { value: forward, writable: true, configurable: true });
    }
  }
}

/** Hands a storage instance its roles; its class's role methods forward to them. */
export function attachRoles(storage: object, roles: StorageRoles): void {
  rolesOf.set(storage, roles);
}
