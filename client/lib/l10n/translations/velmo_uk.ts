<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="uk" sourcelanguage="en">
<context>
    <name>AppLocalizations</name>
    <message>
        <source>No connection to the server</source>
        <translation>Немає зв&apos;язку з сервером</translation>
    </message>
    <message>
        <source>Choose a location first</source>
        <translation>Спочатку оберіть локацію</translation>
    </message>
    <message>
        <source>Can&apos;t connect without the system permission</source>
        <translation>Без дозволу системи підключитися неможливо</translation>
    </message>
    <message>
        <source>This device isn&apos;t registered — sign in to your account again</source>
        <translation>Пристрій не зареєстровано — увійдіть в акаунт знову</translation>
    </message>
    <message>
        <source>Encryption key not found — sign out and sign in again</source>
        <translation>Ключ шифрування не знайдено — вийдіть з акаунта й увійдіть знову</translation>
    </message>
    <message>
        <source>The backup channel isn&apos;t available at this location</source>
        <translation>На цій локації обхідний канал недоступний</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect: </source>
        <translation>Не вдалося підключитися: </translation>
    </message>
    <message>
        <source>No internet connection</source>
        <translation>Немає інтернету</translation>
    </message>
    <message>
        <source>The server is unreachable</source>
        <translation>Сервер недоступний</translation>
    </message>
    <message>
        <source>The server didn&apos;t respond</source>
        <translation>Сервер не відповів</translation>
    </message>
    <message>
        <source>Couldn&apos;t start the connection</source>
        <translation>Не вдалося встановити з&apos;єднання</translation>
    </message>
    <message>
        <source>The velmo VPN service isn&apos;t running. Restart the computer or reinstall the app.</source>
        <translation>Служба velmo VPN не запущена. Перезавантажте комп&apos;ютер або перевстановіть програму.</translation>
    </message>
    <message>
        <source>This connection method is blocked on your network</source>
        <translation>Цей спосіб підключення блокується у вашій мережі</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect with any method: your network seems to block VPNs. Try another network (Wi-Fi or mobile data) or write to us.</source>
        <translation>Не вдалося підключитися жодним способом: схоже, ваша мережа блокує VPN. Спробуйте іншу мережу (Wi-Fi або мобільний інтернет) або напишіть нам.</translation>
    </message>
    <message>
        <source>You were signed out. Enter your access code again — it is in the email from velmo VPN.</source>
        <translation>Вхід завершено. Введіть код доступу ще раз — він у листі від velmo VPN.</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Не підключено</translation>
    </message>
    <message>
        <source>Requesting permission…</source>
        <translation>Запитуємо дозвіл…</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Підключаємося…</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Підключено</translation>
    </message>
    <message>
        <source>Connecting another way…</source>
        <translation>Підключаємося іншим способом…</translation>
    </message>
    <message>
        <source>Disconnecting…</source>
        <translation>Відключаємося…</translation>
    </message>
    <message>
        <source>Connection error</source>
        <translation>Помилка підключення</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Русский</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>Українська</source>
        <translation>Українська</translation>
    </message>
    <message>
        <source>B</source>
        <translation>Б</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>КБ</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>МБ</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>ГБ</translation>
    </message>
    <message>
        <source>velmo VPN</source>
        <translation>velmo VPN</translation>
    </message>
    <message>
        <source>Check your internet connection. If another VPN is on, turn it off. Retrying every 5 seconds.</source>
        <translation>Перевірте підключення до інтернету. Якщо увімкнено інший VPN, вимкніть його. Повторюємо кожні 5 секунд.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Повторити</translation>
    </message>
    <message>
        <source>Enter the access code from your email.</source>
        <translation>Введіть код доступу з листа.</translation>
    </message>
    <message>
        <source>Access code</source>
        <translation>Код доступу</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Увійти</translation>
    </message>
    <message>
        <source>No code yet?</source>
        <translation>Ще немає коду?</translation>
    </message>
    <message>
        <source>Free: 10 GB a month. Leave your email and we will send you a code.</source>
        <translation>Безкоштовно: 10 ГБ на місяць. Залиште свою пошту, і ми надішлемо вам код.</translation>
    </message>
    <message>
        <source>Get a code</source>
        <translation>Отримати код</translation>
    </message>
    <message>
        <source>Lost your code?</source>
        <translation>Загубили код?</translation>
    </message>
    <message>
        <source>By continuing, you agree to the </source>
        <translation>Продовжуючи, ви приймаєте </translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <comment>legal line</comment>
        <translation>Умови використання</translation>
    </message>
    <message>
        <source> and the </source>
        <translation> та </translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <comment>legal line</comment>
        <translation>Політику конфіденційності</translation>
    </message>
    <message>
        <source>.</source>
        <comment>legal line</comment>
        <translation>.</translation>
    </message>
    <message>
        <source>Leave your email and we will send an access code to it. Free: 10 GB a month at full speed. We review requests by hand, usually within a day. If you had a code and lost it, leave your email too and we will send it again.</source>
        <translation>Залиште свою пошту, і ми надішлемо на неї код доступу. Безкоштовно: 10 ГБ на місяць на повній швидкості. Заявки ми перевіряємо вручну, зазвичай протягом дня. Якщо у вас був код і ви його загубили, теж залиште пошту — ми надішлемо його знову.</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Електронна пошта</translation>
    </message>
    <message>
        <source>Send request</source>
        <translation>Надіслати заявку</translation>
    </message>
    <message>
        <source>Request received. Once an administrator approves it, an access code will be sent to your email.</source>
        <translation>Заявку отримано. Щойно адміністратор її схвалить, ми надішлемо код доступу на вашу пошту.</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>Зрозуміло</translation>
    </message>
    <message>
        <source>There seems to be a typo in the address</source>
        <translation>Схоже, в адресі одруківка</translation>
    </message>
    <message>
        <source>Request under review</source>
        <translation>Заявка на розгляді</translation>
    </message>
    <message>
        <source>VPN access is granted by an administrator. As soon as your request is approved, an email will be sent to </source>
        <translation>Доступ до VPN надає адміністратор. Щойно вашу заявку схвалять, ми надішлемо лист на </translation>
    </message>
    <message>
        <source>your email</source>
        <translation>вашу пошту</translation>
    </message>
    <message>
        <source> — open the app and it will work right away.</source>
        <translation> — відкрийте застосунок, і все одразу запрацює.</translation>
    </message>
    <message>
        <source>Check status</source>
        <translation>Перевірити статус</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>Вийти</translation>
    </message>
    <message>
        <source>No change yet — requests are usually reviewed within a day</source>
        <translation>Поки без змін — заявки зазвичай розглядають протягом дня</translation>
    </message>
    <message>
        <source>Couldn&apos;t open the link</source>
        <translation>Не вдалося відкрити посилання</translation>
    </message>
    <message>
        <source>Couldn&apos;t load locations</source>
        <translation>Не вдалося завантажити локації</translation>
    </message>
    <message>
        <source>The network is blocking the connection — trying another way, this takes a couple of seconds</source>
        <translation>Мережа блокує підключення — пробуємо інший спосіб, це займе кілька секунд</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Автоматично</translation>
    </message>
    <message>
        <source>Choose a location</source>
        <translation>Оберіть локацію</translation>
    </message>
    <message>
        <source>Now: </source>
        <translation>Зараз: </translation>
    </message>
    <message>
        <source>Received</source>
        <translation>Отримано</translation>
    </message>
    <message>
        <source>Sent</source>
        <translation>Надіслано</translation>
    </message>
    <message>
        <source> Mbit/s</source>
        <translation> Мбіт/с</translation>
    </message>
    <message>
        <source>Traffic this month</source>
        <translation>Трафік цього місяця</translation>
    </message>
    <message>
        <source> of </source>
        <translation> з </translation>
    </message>
    <message>
        <source>Limit reached: speed reduced to </source>
        <translation>Ліміт вичерпано: швидкість знижено до </translation>
    </message>
    <message>
        <source>After </source>
        <translation>Після </translation>
    </message>
    <message>
        <source>, speed drops to </source>
        <translation> швидкість знизиться до </translation>
    </message>
    <message>
        <source> until </source>
        <translation> — до </translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Перевіряємо…</translation>
    </message>
    <message>
        <source>Check connection</source>
        <translation>Перевірити підключення</translation>
    </message>
    <message>
        <source>The VPN is working</source>
        <translation>VPN працює</translation>
    </message>
    <message>
        <source>response </source>
        <translation>відгук </translation>
    </message>
    <message>
        <source> ms</source>
        <translation> мс</translation>
    </message>
    <message>
        <source>Sites see: </source>
        <translation>Сайти бачать: </translation>
    </message>
    <message>
        <source>No data is going through the VPN right now. Disconnect and connect again.</source>
        <translation>Зараз дані не проходять через VPN. Відключіться й підключіться знову.</translation>
    </message>
    <message>
        <source>Your data in velmo VPN</source>
        <translation>Ваші дані у velmo VPN</translation>
    </message>
    <message>
        <source>Before you connect, here is in short what we store and what we never store.</source>
        <translation>Перед підключенням коротко про те, що ми зберігаємо і чого не зберігаємо ніколи.</translation>
    </message>
    <message>
        <source>What we store</source>
        <translation>Що ми зберігаємо</translation>
    </message>
    <message>
        <source>Your email address — to sign you in and send your access code.</source>
        <translation>Ваша адреса електронної пошти — щоб ви могли увійти й отримати код доступу.</translation>
    </message>
    <message>
        <source>The name and key of this device — to connect it to the VPN.</source>
        <translation>Назва і ключ цього пристрою — щоб підключити його до VPN.</translation>
    </message>
    <message>
        <source>How much traffic the device used per day — volume only. Needed for limits and server load; kept for 13 months.</source>
        <translation>Скільки трафіку пристрій використав за день — лише обсяг. Потрібно для лімітів і розподілу навантаження на сервери; зберігається 13 місяців.</translation>
    </message>
    <message>
        <source>The time and IP address of sign-ins — to protect your account.</source>
        <translation>Час і IP-адреса входів — щоб захистити ваш акаунт.</translation>
    </message>
    <message>
        <source>If you send a problem report yourself — the app version, system and connection error log. Kept for 90 days.</source>
        <translation>Якщо ви самі надішлете звіт про проблему — версія застосунку, система й журнал помилок підключення. Зберігається 90 днів.</translation>
    </message>
    <message>
        <source>What we never store</source>
        <translation>Що ми ніколи не зберігаємо</translation>
    </message>
    <message>
        <source>Which websites and apps you open, the content of your traffic, DNS queries or VPN connection logs.</source>
        <translation>Які сайти й застосунки ви відкриваєте, вміст вашого трафіку, DNS-запити та журнали VPN-підключень.</translation>
    </message>
    <message>
        <source>We do not sell your data or share it with third parties, and there are no ads. You can delete your account in Settings.</source>
        <translation>Ми не продаємо ваші дані й не передаємо їх третім особам, реклами немає. Видалити акаунт можна в налаштуваннях.</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Політика конфіденційності</translation>
    </message>
    <message>
        <source>Got it, continue</source>
        <translation>Зрозуміло, продовжити</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Налаштування</translation>
    </message>
    <message>
        <source>The fastest server that works on your network</source>
        <translation>Найшвидший сервер, який працює у вашій мережі</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Locations</source>
        <translation>Локації</translation>
    </message>
    <message>
        <source>No locations yet. Pull down on the main screen to refresh the list.</source>
        <translation>Локацій поки немає. Потягніть униз на головному екрані, щоб оновити список.</translation>
    </message>
    <message>
        <source>bypasses blocking</source>
        <translation>обходить блокування</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Підключитися</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Відключитися</translation>
    </message>
    <message>
        <source>this device</source>
        <translation>цей пристрій</translation>
    </message>
    <message>
        <source>Last connected: </source>
        <translation>Останнє підключення: </translation>
    </message>
    <message>
        <source>Not connected yet</source>
        <translation>Ще не підключався</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Дії</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Перейменувати</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Видалити</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>Мої пристрої</translation>
    </message>
    <message>
        <source>Couldn&apos;t load devices</source>
        <translation>Не вдалося завантажити пристрої</translation>
    </message>
    <message>
        <source>Devices: </source>
        <translation>Пристроїв: </translation>
    </message>
    <message>
        <source>The free plan allows one device: signing in on a new one disconnects the previous one.</source>
        <translation>Безкоштовний тариф розрахований на один пристрій: вхід на новому відключає попередній.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Назва</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Зберегти</translation>
    </message>
    <message>
        <source>Remove “</source>
        <translation>Видалити «</translation>
    </message>
    <message>
        <source>”?</source>
        <translation>»?</translation>
    </message>
    <message>
        <source>The VPN will stop working on it. To connect it again, sign in on it with your access code.</source>
        <translation>На ньому перестане працювати VPN. Щоб знову підключити його, увійдіть на ньому з кодом доступу.</translation>
    </message>
    <message>
        <source>That didn&apos;t work. Check your internet connection and try again.</source>
        <translation>Не вийшло. Перевірте підключення до інтернету та спробуйте ще раз.</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Додатково</translation>
    </message>
    <message>
        <source>Connection protocol — for experienced users</source>
        <translation>Протокол підключення — для досвідчених користувачів</translation>
    </message>
    <message>
        <source>Tries each method until one works and remembers it</source>
        <translation>Перебирає способи, доки один не спрацює, і запам&apos;ятовує його</translation>
    </message>
    <message>
        <source>WireGuard only</source>
        <translation>Лише WireGuard</translation>
    </message>
    <message>
        <source>Maximum speed; with obfuscation where the server supports it</source>
        <translation>Максимальна швидкість; з обфускацією, якщо сервер її підтримує</translation>
    </message>
    <message>
        <source>Backup channel only</source>
        <translation>Лише обхідний канал</translation>
    </message>
    <message>
        <source>XRay Reality — when WireGuard is known to be blocked</source>
        <translation>XRay Reality — коли WireGuard точно блокується</translation>
    </message>
    <message>
        <source>Report a problem</source>
        <translation>Повідомити про проблему</translation>
    </message>
    <message>
        <source>What happened?</source>
        <translation>Що сталося?</translation>
    </message>
    <message>
        <source>For example: it won&apos;t connect on mobile data, but works on Wi-Fi</source>
        <translation>Наприклад: через мобільний інтернет не підключається, а через Wi-Fi працює</translation>
    </message>
    <message>
        <source>Along with your message we&apos;ll send the app version, system, connection method and connection error log. We don&apos;t send which sites you visited.</source>
        <translation>Разом із повідомленням ми надішлемо версію застосунку, систему, спосіб підключення та журнал помилок підключення. Які сайти ви відвідували, ми не надсилаємо.</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Надіслати</translation>
    </message>
    <message>
        <source>Thank you! Your message has been sent.</source>
        <translation>Дякуємо! Ваше повідомлення надіслано.</translation>
    </message>
    <message>
        <source>Couldn&apos;t send. Check your internet connection or write to </source>
        <translation>Не вдалося надіслати. Перевірте підключення до інтернету або напишіть на </translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Акаунт</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Підключення</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Допомога</translation>
    </message>
    <message>
        <source>Sends us the connection log</source>
        <translation>Надішле нам журнал підключення</translation>
    </message>
    <message>
        <source>Invite a friend</source>
        <translation>Запросити друга</translation>
    </message>
    <message>
        <source>Send a link to velmo VPN</source>
        <translation>Надіслати посилання на velmo VPN</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Підтримка</translation>
    </message>
    <message>
        <source>App</source>
        <translation>Застосунок</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Мова</translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <translation>Умови використання</translation>
    </message>
    <message>
        <source>Delete account</source>
        <translation>Видалити акаунт</translation>
    </message>
    <message>
        <source>Your account, access code and all devices — right away</source>
        <translation>Акаунт, код доступу й усі пристрої — одразу</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Версія</translation>
    </message>
    <message>
        <source>Sign out of account</source>
        <translation>Вийти з акаунта</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Як у системі</translation>
    </message>
    <message>
        <source>Delete your account?</source>
        <translation>Видалити акаунт?</translation>
    </message>
    <message>
        <source>Your account, access code, all your devices and statistics will be deleted. The VPN will stop working on all devices. This cannot be undone.</source>
        <translation>Акаунт, код доступу, усі ваші пристрої та статистику буде видалено. VPN перестане працювати на всіх пристроях. Цю дію не можна скасувати.</translation>
    </message>
    <message>
        <source>Delete forever</source>
        <translation>Видалити назавжди</translation>
    </message>
    <message>
        <source>bypass channel (Reality)</source>
        <translation>обхідний канал (Reality)</translation>
    </message>
    <message>
        <source>bypass channel (XHTTP)</source>
        <translation>обхідний канал (XHTTP)</translation>
    </message>
    <message>
        <source>I use velmo VPN — a simple, fast VPN. Download it and get access: </source>
        <translation>Я користуюся velmo VPN — це простий і швидкий VPN. Завантаж його й отримай доступ: </translation>
    </message>
    <message>
        <source>Could not delete the account. Check your internet connection and try again.</source>
        <translation>Не вдалося видалити акаунт. Перевірте підключення до інтернету та спробуйте ще раз.</translation>
    </message>
    <message>
        <source>The invitation is copied: paste it into a message to a friend.</source>
        <translation>Запрошення скопійовано: вставте його в повідомлення другові.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open the share window.</source>
        <translation>Не вдалося відкрити вікно «Поділитися».</translation>
    </message>
</context>
</TS>
