'''A desktop portal for the tests: Background, Notification and GlobalShortcuts, answering as the test's
parameters say.

- Background: {"code": 0, "autostart": true, "background": true} by default.
- Notification: present unless {"notification": false}.
- GlobalShortcuts: present unless {"shortcuts": false}. "create_code" and "bind_code" (0 by default) are
  the response codes of CreateSession and BindShortcuts; "bind_ids", when given, is the list of ids the
  bind answers with (by default every id asked for), each with the trigger "<preferred> (portal)".
  `Close` on a session object is recorded on the main object as a call "Close" with the session's path.

dbusmock does not tell a method who called it, so a Response is sent on the request object of every
client on the bus (and each client gets a session path of its own); only the caller subscribed to its path.
'''

import dbus
import dbus.lowlevel

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Background'
SYSTEM_BUS = False

SHORTCUTS_IFACE = 'org.freedesktop.portal.GlobalShortcuts'


def client_forms(connection):
    '''The path form of every unique name on the bus.'''
    return [name[1:].replace('.', '_') for name in connection.list_names() if name.startswith(':')]


def respond(connection, token, code, results_of):
    '''Sends Response on every client's request object named `token`; `results_of(form)` gives its results.'''
    first = None
    for form in client_forms(connection):
        path = '/org/freedesktop/portal/desktop/request/' + form + '/' + token
        first = first or path
        message = dbus.lowlevel.SignalMessage(path, 'org.freedesktop.portal.Request', 'Response')
        message.append(dbus.UInt32(code), dbus.Dictionary(results_of(form), signature='sv'), signature='ua{sv}')
        connection.send_message(message)
    return dbus.ObjectPath(first)


def load(mock, parameters):
    code = int(parameters.get('code', 0))
    results = {
        'background': dbus.Boolean(parameters.get('background', True)),
        'autostart': dbus.Boolean(parameters.get('autostart', True)),
    }

    def request_background(self, _parent, options):
        return respond(self.connection, str(options.get('handle_token', 'none')), code, lambda _form: results)

    mock.AddProperties('org.freedesktop.portal.Background', {'version': dbus.UInt32(1)})
    mock.AddMethod('org.freedesktop.portal.Background', 'RequestBackground', 'sa{sv}', 'o', request_background)
    if parameters.get('notification', True):
        mock.AddProperties('org.freedesktop.portal.Notification', {'version': dbus.UInt32(1)})
        mock.AddMethod('org.freedesktop.portal.Notification', 'AddNotification', 'sa{sv}', '', '')
    if parameters.get('shortcuts', True):
        load_shortcuts(mock, parameters)


def load_shortcuts(mock, parameters):
    create_code = int(parameters.get('create_code', 0))
    bind_code = int(parameters.get('bind_code', 0))
    bind_ids = parameters.get('bind_ids')
    # False: BindShortcuts is accepted but never answered, as while the portal waits for the user.
    bind_answers = parameters.get('bind_answers', True)

    def create_session(self, options):
        session_token = str(options.get('session_handle_token', 'none'))

        def results_of(form):
            path = '/org/freedesktop/portal/desktop/session/' + form + '/' + session_token
            if create_code == 0 and path not in self.sessions:
                self.sessions.add(path)
                self.AddObject(path, 'org.freedesktop.portal.Session', {}, [(
                    'Close', '', '',
                    'objects["/org/freedesktop/portal/desktop"].call_log.append('
                    '(int(time.time()), "Close", [dbus.ObjectPath(self.path)]))')])
            return {'session_handle': dbus.String(path)}

        return respond(self.connection, str(options.get('handle_token', 'none')), create_code, results_of)

    def bind_shortcuts(self, _session, shortcuts, _parent, options):
        if not bind_answers:
            form = client_forms(self.connection)[0]
            token = str(options.get('handle_token', 'none'))
            return dbus.ObjectPath('/org/freedesktop/portal/desktop/request/' + form + '/' + token)
        asked = {str(entry[0]): str(entry[1].get('preferred_trigger', '')) for entry in shortcuts}
        ids = [str(entry[0]) for entry in shortcuts] if bind_ids is None else bind_ids
        bound = dbus.Array([
            dbus.Struct((dbus.String(i), dbus.Dictionary({
                'description': dbus.String('described ' + i),
                'trigger_description': dbus.String(asked.get(i, '') + ' (portal)'),
            }, signature='sv'))) for i in ids
        ], signature='(sa{sv})')
        return respond(self.connection, str(options.get('handle_token', 'none')), bind_code,
                       lambda _form: {'shortcuts': bound})

    mock.sessions = set()
    mock.AddProperties(SHORTCUTS_IFACE, {'version': dbus.UInt32(1)})
    mock.AddMethod(SHORTCUTS_IFACE, 'CreateSession', 'a{sv}', 'o', create_session)
    mock.AddMethod(SHORTCUTS_IFACE, 'BindShortcuts', 'oa(sa{sv})sa{sv}', 'o', bind_shortcuts)

