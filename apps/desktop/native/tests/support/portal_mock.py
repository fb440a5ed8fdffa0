'''A desktop portal for the tests: Background and Notification, with the Background request answered as
the test's parameters say ({"code": 0, "autostart": true, "background": true} by default).

dbusmock does not tell a method who called it, so the Response is sent on the request object of every
client on the bus; only the caller subscribed to that path.
'''

import dbus
import dbus.lowlevel

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Background'
SYSTEM_BUS = False


def load(mock, parameters):
    code = int(parameters.get('code', 0))
    results = {
        'background': dbus.Boolean(parameters.get('background', True)),
        'autostart': dbus.Boolean(parameters.get('autostart', True)),
    }

    def request_background(self, _parent, options):
        token = str(options.get('handle_token', 'none'))
        first = None
        for name in self.connection.list_names():
            if not name.startswith(':'):
                continue
            path = '/org/freedesktop/portal/desktop/request/' + name[1:].replace('.', '_') + '/' + token
            first = first or path
            message = dbus.lowlevel.SignalMessage(path, 'org.freedesktop.portal.Request', 'Response')
            message.append(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
            self.connection.send_message(message)
        return dbus.ObjectPath(first)

    mock.AddProperties('org.freedesktop.portal.Background', {'version': dbus.UInt32(1)})
    mock.AddMethod('org.freedesktop.portal.Background', 'RequestBackground', 'sa{sv}', 'o', request_background)
    if parameters.get('notification', True):
        mock.AddProperties('org.freedesktop.portal.Notification', {'version': dbus.UInt32(1)})
        mock.AddMethod('org.freedesktop.portal.Notification', 'AddNotification', 'sa{sv}', '', '')
